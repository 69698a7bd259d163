/* Lets the search box and the formulas work with no server and no network.
   Browsers refuse fetch() of a file:// address, so the search index is also
   shipped as a script (search-index.js, written by tools/build-site.sh) and
   a request for search.json is answered from it; the index's paths start at
   the site's root, which is where this script lies, so they are made to
   point there from whatever page is open. */
(function () {
  var me = document.currentScript && document.currentScript.src;
  var root = me ? me.replace(/offline\.js(\?.*)?$/, "") : "";
  var fetch0 = window.fetch ? window.fetch.bind(window) : null;
  window.fetch = function (what, options) {
    var url = String(what && what.url || what);
    if (/search\.json$/.test(url) && window.parvolen_search_index) {
      var items = window.parvolen_search_index.map(function (x) {
        var y = Object.assign({}, x);
        y.path = root + String(x.path).replace(/^\//, "");
        return y;
      });
      return Promise.resolve({ json: function () { return Promise.resolve(items); } });
    }
    return fetch0(what, options);
  };
  document.addEventListener("DOMContentLoaded", function () {
    if (!window.renderMathInElement) return;
    renderMathInElement(document.body, {
      delimiters: [
        { left: "$$", right: "$$", display: true },
        { left: "\\[", right: "\\]", display: true },
        { left: "\\(", right: "\\)", display: false }
      ],
      ignoredTags: ["script", "noscript", "style", "textarea", "pre", "code"],
      ignoredClasses: ["sourceCode"],
      throwOnError: false
    });
  });
})();
