# One page of the web site as Chromium showed it (tools/check-site.sh): its
# DOM after the scripts ran, the browser's log, the page's path in the site
# and its file. Prints one line per
# problem, nothing when the page is sound.
args <- commandArgs(TRUE)
dom <- paste(readLines(args[1], warn = FALSE), collapse = "\n")
log <- readLines(args[2], warn = FALSE)
page <- args[3]
problems <- character()

# the browser's own complaints: assets that did not load, script errors
console <- grep("CONSOLE", log, value = TRUE)
bad <- grep("Failed to load|ERR_|Uncaught|Error", console, value = TRUE)
problems <- c(problems, sub('^.*CONSOLE[^]]*\\] *', "console: ", bad))

# every script, style sheet, icon and image the page loads is in the site
# (one from another host would need the network)
tags <- regmatches(dom, gregexpr("<(script|img|link)\\b[^>]*>", dom))[[1]]
tags <- tags[!grepl("^<link", tags) | grepl('rel="(stylesheet|icon|apple-touch-icon)"', tags)]
tags <- tags[grepl(' (src|href)="[^"]+"', tags)]
assets <- sub('^.* (src|href)="([^"]+)".*$', "\\2", tags)
remote <- assets[grepl("^([a-z]+:)?//", assets) & !grepl("^file:", assets)]
if (length(remote)) problems <- c(problems, paste("loaded from the network:", remote))
local <- sub("[?#].*$", "", assets[!grepl("^([a-z]+:|//)", assets)])
missing <- local[!file.exists(file.path(dirname(args[4]), local))]
if (length(missing)) problems <- c(problems, paste("missing:", missing))

# TeX left as text: drop what KaTeX keeps as its source, and code
text <- gsub("(?s)<annotation[^>]*>.*?</annotation>", "", dom, perl = TRUE)
text <- gsub("(?s)<(pre|code|script|style)\\b[^>]*>.*?</\\1>", "", text, perl = TRUE)
text <- gsub("<[^>]+>", "", text)
tex <- regmatches(text, gregexpr("\\$\\$|\\\\\\(|\\\\\\[|\\\\d?eqn\\b", text))[[1]]
if (length(tex)) problems <- c(problems, paste("raw TeX left:", paste(unique(tex), collapse = " ")))

# "On this page" lists the sections of a page that has them
if (grepl('id="toc"', dom, fixed = TRUE) && grepl("<h2", dom, fixed = TRUE) &&
    !grepl('(?s)<nav id="toc"[^>]*>.*?<a class="nav-link"', dom, perl = TRUE) &&
    grepl("(?s)<main[^>]*>.*?<h2[^>]*>", dom, perl = TRUE)) {
  problems <- c(problems, "the \"On this page\" list is empty")
}
# the search box was set up by its scripts
if (grepl('id="search-input"', dom, fixed = TRUE) &&
    !grepl("algolia-autocomplete", dom, fixed = TRUE)) {
  problems <- c(problems, "the search box was not set up")
}
# a Value section is not cut into paragraphs mid-sentence (pkgdown ends a
# paragraph of a plain \value at a line that ends with code: lists instead)
value <- regmatches(dom, regexpr('(?s)id="value".*?</div>', dom, perl = TRUE))
if (length(value) && grepl("(?<!<li>)<p>[a-z(;,]", value, perl = TRUE)) {
  problems <- c(problems, "the Value section is split mid-sentence")
}
if (length(problems)) cat(paste0("  ", unique(problems)), sep = "\n")
