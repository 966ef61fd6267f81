// The script the shell injects at document start into the top frame of its own pages. The key
// lives only inside this closure: frames and later scripts cannot read it, and a message
// without it is refused natively.
#include "bridge.hpp"

#include <fmt/format.h>

namespace kestrix::shell {

namespace {
constexpr std::string_view SCRIPT = R"JS((function () {
  'use strict';
  if (window.__host) { return; }
  var KEY = "@KEY@";
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers["@HANDLER@"];
  if (!handler) { return; }
  var nextId = 1;
  var nextListener = 1;
  var listeners = new Map();

  function refusal(e) {
    var text = e && typeof e.message === 'string' ? e.message : String(e);
    try { return JSON.parse(text); } catch (_) { return text; }
  }
  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ id: nextId++, cmd: String(cmd),
                              args: args === undefined ? {} : args, key: KEY });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return handler.postMessage(text).then(function (answer) {
      return typeof answer === 'string' ? JSON.parse(answer) : answer;
    }, function (e) { throw refusal(e); });
  }
  function listen(event, callback) {
    if (typeof callback !== 'function') {
      return Promise.reject('listen needs a function');
    }
    var name = String(event);
    var local = nextListener++;
    if (!listeners.has(name)) { listeners.set(name, new Map()); }
    listeners.get(name).set(local, callback);
    return invoke('plugin:event|listen', { event: name, handler: local }).then(function (id) {
      return function unlisten() {
        var set = listeners.get(name);
        if (set) { set.delete(local); }
        return invoke('plugin:event|unlisten', { event: name, eventId: id });
      };
    }, function (e) {
      listeners.get(name).delete(local);
      throw e;
    });
  }
  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var ev = batch[i];
      var set = listeners.get(ev.event);
      if (!set) { continue; }
      Array.from(set.values()).forEach(function (callback) {
        try { callback(ev); } catch (err) { setTimeout(function () { throw err; }); }
      });
    }
  }
  Object.defineProperty(window, '__host_emit', { value: deliver });
  Object.defineProperty(window, '__host', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false
  });

  function inDragRegion(target) {
    return target instanceof Element && target.closest('[@DRAG@]') !== null;
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !inDragRegion(e.target)) { return; }
    e.preventDefault();
    var cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                             : 'plugin:window|start_dragging';
    invoke(cmd, {}).catch(function () {});
  }, true);
})();
)JS";

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}
} // namespace

std::string bridge_script(std::string_view key) {
    // The key is hex and the other values are our own constants: nothing here needs escaping.
    std::string out = replace_all(std::string(SCRIPT), "@KEY@", key);
    out = replace_all(std::move(out), "@HANDLER@", HANDLER_NAME);
    return replace_all(std::move(out), "@DRAG@", DRAG_ATTRIBUTE);
}

} // namespace kestrix::shell
