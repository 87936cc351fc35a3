(function () {
  "use strict";
  const invoke = window.ombrevia.invoke;
  const schemes = ["http://", "https://", "mailto:", "tel:"];
  function watch() {
    document.body.addEventListener("click", (event) => {
      const link = event.target instanceof Element ? event.target.closest("a") : null;
      if (!link || typeof link.href !== "string" || link.target !== "_blank") return;
      const address = link.href;
      if (!schemes.some((scheme) => address.startsWith(scheme))) return;
      // Marked as handled, so the opener's handler on the window leaves it alone.
      event.preventDefault();
      invoke("plugin:shell|open", { path: address }).catch((e) => console.error(e));
    });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch, { once: true });
  else watch();
})();
