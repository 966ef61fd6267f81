// The script the shell injects at document start into the top frame of its own pages. The key
// lives only inside this closure, and the closure keeps every built-in it uses as it found them:
// frames and later scripts cannot read the key, and a message without it is refused natively.
#include "bridge.hpp"

#include <fmt/format.h>

namespace kestrix::shell {

namespace {
// Placeholders @KEY@, @HANDLER@ and @DRAG@ are filled in by bridge_script. invoke builds the
// envelope by concatenation with the key last; args that stringify to nothing, such as a function,
// become {}, and a string answer is parsed as JSON. listen stores the callback before asking the
// shell for an id, drops it if that call is refused, and resolves to an unlisten function. deliver
// copies each event's callbacks before calling them and rethrows a callback's error from a timer,
// so the rest still run. A left mousedown in a drag region starts a drag, or toggles maximise on a
// double click.
constexpr std::string_view SCRIPT = R"JS((function () {
  'use strict';
  if (window.__host) { return; }
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers["@HANDLER@"];
  if (!handler) { return; }
  // Every built-in used after start-up, taken now: a later script may replace any of them, or
  // add to a prototype, and must not see the key or an envelope go by.
  var KEY = "@KEY@";
  var apply = Reflect.apply;
  var post = handler.postMessage;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var PromiseType = Promise;
  var rejected = Promise.reject;
  var then = Promise.prototype.then;
  var MapType = Map;
  var mapGet = Map.prototype.get;
  var mapSet = Map.prototype.set;
  var mapHas = Map.prototype.has;
  var mapDelete = Map.prototype.delete;
  var mapValues = Map.prototype.values;
  var arrayFrom = Array.from;
  var later = setTimeout;
  var closest = Element.prototype.closest;
  var ElementType = Element;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var nextId = 1;
  var nextListener = 1;
  var listeners = new MapType();

  function fail(reason) { return apply(rejected, PromiseType, [reason]); }
  function refusal(e) {
    var text = e && typeof e.message === 'string' ? e.message : toText(e);
    try { return parse(text); } catch (_) { return text; }
  }
  function invoke(cmd, args) {
    // The envelope is text from the start: no object holds the key, so nothing a prototype
    // gained (a toJSON, a getter) is asked about it. Only the page's own arguments go through
    // stringify, and a primitive is never asked for a toJSON.
    var text;
    try {
      var body = stringify(args === undefined ? {} : args);
      if (typeof body !== 'string') { body = '{}'; }
      text = '{"id":' + nextId++ + ',"cmd":' + stringify(toText(cmd)) + ',"args":' + body +
             ',"key":"' + KEY + '"}';
    } catch (e) {
      return fail(toText(e && e.message || e));
    }
    return apply(then, apply(post, handler, [text]), [function (answer) {
      return typeof answer === 'string' ? parse(answer) : answer;
    }, function (e) { throw refusal(e); }]);
  }
  function listen(event, callback) {
    if (typeof callback !== 'function') {
      return fail('listen needs a function');
    }
    var name = toText(event);
    var local = nextListener++;
    if (!apply(mapHas, listeners, [name])) { apply(mapSet, listeners, [name, new MapType()]); }
    apply(mapSet, apply(mapGet, listeners, [name]), [local, callback]);
    return apply(then, invoke('plugin:event|listen', { event: name, handler: local }), [
      function (id) {
        return function unlisten() {
          var set = apply(mapGet, listeners, [name]);
          if (set) { apply(mapDelete, set, [local]); }
          return invoke('plugin:event|unlisten', { event: name, eventId: id });
        };
      }, function (e) {
        apply(mapDelete, apply(mapGet, listeners, [name]), [local]);
        throw e;
      }]);
  }
  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var ev = batch[i];
      var set = apply(mapGet, listeners, [ev.event]);
      if (!set) { continue; }
      var callbacks = arrayFrom(apply(mapValues, set, []));
      for (var j = 0; j < callbacks.length; j++) {
        try { callbacks[j](ev); } catch (err) { later(function () { throw err; }); }
      }
    }
  }
  defineProperty(window, '__host_emit', { value: deliver });
  defineProperty(window, '__host', {
    value: freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false
  });

  function inDragRegion(target) {
    return target instanceof ElementType && apply(closest, target, ['[@DRAG@]']) !== null;
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !inDragRegion(e.target)) { return; }
    e.preventDefault();
    var cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                             : 'plugin:window|start_dragging';
    apply(then, invoke(cmd, {}), [undefined, function () {}]);
  }, true);
})();
)JS";

// The next search starts just past the inserted text, so a replacement that contains the pattern
// is not scanned again: "a@KEY@b" with "ff" gives "affb", and searching resumes at index 3.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}
} // namespace

// Three passes, one per placeholder, with the key first. Hex digits and the two constants contain
// no '@', so no inserted value can form a placeholder that a later pass would replace.
std::string bridge_script(std::string_view key) {
    // The key is hex and the other values are our own constants: nothing here needs escaping.
    std::string out = replace_all(std::string(SCRIPT), "@KEY@", key);
    out = replace_all(std::move(out), "@HANDLER@", HANDLER_NAME);
    return replace_all(std::move(out), "@DRAG@", DRAG_ATTRIBUTE);
}

} // namespace kestrix::shell
