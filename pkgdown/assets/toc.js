/* The "On this page" list: one entry per h2 (h3 to h6 nested under the
   heading before them), linking to the heading's id, or to an id made from
   its text when it has none. Called by pkgdown.js as Toc.init({$nav, $scope}).
   Part of the site itself, so that the list is there with no network. */
window.Toc = {
  init: function (opts) {
    var $nav = opts.$nav, $ = window.jQuery;
    if (!$nav || !$nav.length) return;
    var used = {};
    function anchor(el) {
      var $el = $(el);
      var $section = $el.closest("div.section, section");
      var id = $el.attr("id") ||
        ($section.length && $section.find("h1,h2,h3,h4,h5,h6").first()[0] === el && $section.attr("id"));
      if (!id) {
        id = $el.text().trim().toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "") || "section";
        while (used[id]) id = id + "-1";
        $el.attr("id", id);
      }
      used[id] = true;
      return id;
    }
    var $root = $('<ul class="nav navbar-nav"></ul>'), stack = [{ level: 1, $ul: $root }];
    opts.$scope.each(function () {
      if ($(this).closest("[data-toc-skip]").length || $(this).is("[data-toc-skip]")) return;
      var level = parseInt(this.tagName.substring(1), 10);
      while (stack.length > 1 && stack[stack.length - 1].level >= level) stack.pop();
      var text = $(this).attr("data-toc-text") || $(this).clone().children(".anchor").remove().end().text().trim();
      var $li = $('<li class="nav-item"></li>').append(
        $('<a class="nav-link"></a>').attr("href", "#" + anchor(this)).text(text));
      stack[stack.length - 1].$ul.append($li);
      var $sub = $('<ul class="nav navbar-nav"></ul>');
      $li.append($sub);
      stack.push({ level: level, $ul: $sub });
    });
    $root.find("ul:empty").remove();
    $nav.append($root);
  }
};
