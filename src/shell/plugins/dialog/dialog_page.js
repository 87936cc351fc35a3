(function () {
  "use strict";
  const invoke = window.ombrevia.invoke;
  const text = (value) => (value === undefined ? "" : String(value));
  window.alert = function alert(message) {
    invoke("plugin:dialog|message", { message: text(message) }).catch((e) => console.error(e));
  };
  window.confirm = function confirm(message) {
    return invoke("plugin:dialog|message", { message: text(message), buttons: "YesNo" });
  };
})();
