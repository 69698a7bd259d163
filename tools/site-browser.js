// Drives headless Chromium over its DevTools pipe (no package needed) for
// tools/check-site.sh: a screenshot of the whole length of each page given,
// and on each page given with a query, the search box used as a reader
// would (focused, typed into) until it lists results.
//
//   node tools/site-browser.js <site> <screenshot-dir> <chromium> [flags...] -- <page>[?query] ...
//
// Prints one line per problem and exits 1 when there is one.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");

const argv = process.argv.slice(2);
const [site, shots, browser] = argv;
const cut = argv.indexOf("--");
const flags = argv.slice(3, cut);
const pages = argv.slice(cut + 1);

const chrome = spawn(browser, [...flags, "--headless", "--remote-debugging-pipe", "about:blank"],
                     { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
const toChrome = chrome.stdio[3];
const fromChrome = chrome.stdio[4];

let next = 0;
const waiting = new Map();
const listeners = [];
let buffer = "";
fromChrome.on("data", (chunk) => {
  buffer += chunk.toString("utf8");
  let end;
  while ((end = buffer.indexOf("\0")) >= 0) {
    const message = JSON.parse(buffer.slice(0, end));
    buffer = buffer.slice(end + 1);
    if (message.id !== undefined && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) reject(new Error(message.error.message)); else resolve(message.result);
    } else {
      listeners.slice().forEach((l) => l(message));
    }
  }
});

// a browser that does not answer, or that is gone, fails the check rather
// than hanging it
let finished = false;
chrome.on("error", (e) => {
  console.log("Chromium did not start: " + e.message);
  process.exit(1);
});
toChrome.on("error", () => {});  // a closed pipe: the exit below says why
chrome.on("exit", (code, signal) => {
  if (finished) return;
  console.log("Chromium stopped before the checks ended (" + (signal || "exit " + code) + ")");
  process.exit(1);
});
function send(method, params = {}, sessionId) {
  const id = ++next;
  toChrome.write(JSON.stringify({ id, method, params, sessionId }) + "\0");
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      waiting.delete(id);
      reject(new Error(method + " had no answer within 30 s"));
    }, 30000);
    waiting.set(id, {
      resolve: (v) => { clearTimeout(timer); resolve(v); },
      reject: (e) => { clearTimeout(timer); reject(e); }
    });
  });
}
function event(name, sessionId, timeout = 15000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no " + name + " within " + timeout + " ms")), timeout);
    const l = (m) => {
      if (m.method === name && m.sessionId === sessionId) {
        clearTimeout(timer);
        listeners.splice(listeners.indexOf(l), 1);
        resolve(m.params);
      }
    };
    listeners.push(l);
  });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function evaluate(expression, sessionId) {
  const r = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true },
                       sessionId);
  if (r.exceptionDetails) throw new Error(r.exceptionDetails.text);
  return r.result.value;
}

async function visit(page, query, problems) {
  const { targetId } = await send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  await send("Page.enable", {}, sessionId);
  await send("Emulation.setDeviceMetricsOverride",
             { width: 1280, height: 1000, deviceScaleFactor: 1, mobile: false }, sessionId);
  const loaded = event("Page.loadEventFired", sessionId);
  await send("Page.navigate", { url: "file://" + path.join(site, page) }, sessionId);
  await loaded;
  await sleep(300);  // the page scripts: table of contents, formulas

  if (query) {
    // as a reader: focus (which loads the index), type, wait for the list
    await evaluate("document.querySelector('#search-input').focus()", sessionId);
    await sleep(500);
    await send("Input.insertText", { text: query }, sessionId);
    let found = [];
    for (let i = 0; i < 20 && !found.length; i++) {
      await sleep(200);
      found = await evaluate(
        "Array.from(document.querySelectorAll('.aa-suggestion')).map(s => s.textContent.trim())",
        sessionId);
    }
    const real = found.filter((s) => !/No results found/.test(s));
    if (!real.length) {
      problems.push(page + ": searching for '" + query + "' lists " +
                    (found.length ? "no results" : "nothing"));
    }
    await evaluate("document.querySelector('#search-input').blur()", sessionId);
  }

  if (shots) {
    const height = await evaluate("Math.ceil(document.documentElement.scrollHeight)", sessionId);
    await send("Emulation.setDeviceMetricsOverride",
               { width: 1280, height: Math.min(height, 16000), deviceScaleFactor: 1, mobile: false },
               sessionId);
    await sleep(200);
    const { data } = await send("Page.captureScreenshot", { format: "png" }, sessionId);
    const file = path.join(shots, page.replace(/\//g, "_").replace(/\.html$/, ".png"));
    fs.writeFileSync(file, Buffer.from(data, "base64"));
  }
  await send("Target.closeTarget", { targetId });
}

(async () => {
  const problems = [];
  try {
    for (const entry of pages) {
      const [page, query] = entry.split("?");
      try {
        await visit(page, query, problems);
      } catch (e) {
        problems.push(page + ": " + e.message);
      }
    }
  } finally {
    finished = true;
    await send("Browser.close").catch(() => {});
    chrome.kill();
  }
  problems.forEach((p) => console.log(p));
  process.exit(problems.length ? 1 : 0);
})();
