// Runs inside the module's factory, before the module starts.

// The page hands the module's address as {module_or_path}; the wasm fetch then carries the
// integrity value of the index page's preload link, so a changed module is refused.
if (Module['module_or_path']) {
  var wasmUrl = String(Module['module_or_path']);
  Module['locateFile'] = function (p, prefix) { return p.endsWith('.wasm') ? wasmUrl : prefix + p; };
  var link = document.querySelector('link[rel="preload"][href="' + wasmUrl + '"]');
  if (link && link.integrity) Module['instantiateWasm'] = function (imports, receive) {
    WebAssembly.instantiateStreaming(
        fetch(wasmUrl, {credentials: 'same-origin', integrity: link.integrity}), imports)
      .then(function (r) { receive(r.instance, r.module); },
            function (e) { abort('wasm refused: ' + e); });
    return {};
  };
}

// A plain copy of a script value: only own enumerable string keys, no getters run twice, no
// cycles, bounded depth. What cannot be copied becomes undefined, so reading never throws.
Module['plainValue'] = function (v) {
  function copy(x, depth) {
    var t = typeof x;
    if (t === 'string' || t === 'boolean' || t === 'number' || t === 'bigint' || x === null || t === 'undefined') return x;
    if ((t !== 'object' && t !== 'function') || depth > 128) return undefined;
    try {
      if (Array.isArray(x)) {
        var a = [];
        for (var i = 0; i < x.length; i++) a.push(copy(x[i], depth + 1));
        return a;
      }
      var o = {}, keys = Object.keys(x);
      for (var k = 0; k < keys.length; k++) o[keys[k]] = copy(x[keys[k]], depth + 1);
      return o;
    } catch (e) { return undefined; }
  }
  return copy(v, 0);
};

// The host bridge, reached through the shell's injected window.__host. A missing bridge or an
// operation that throws at once counts as a refusal, settled on a later turn like any other.
Module['hostCall'] = function (id, kind, name, arg) {
  var settle = function (ok, v) { Module['hostSettle'](id, ok, Module['plainValue'](v)); };
  try {
    var host = window['__host'];
    var p = kind === 'listen'
      ? host['listen'](name, function (event) { Module['hostEvent'](arg, Module['plainValue'](event)); })
      : host['invoke'](name, arg);
    Promise.resolve(p).then(function (v) { settle(true, v); }, function (e) { settle(false, e); });
  } catch (e) {
    Promise.resolve().then(function () { settle(false, e); });
  }
};

Module['listenClick'] = function (node, id) {
  node.addEventListener('click', function () { Module['domClick'](id); });
};

Module['wakeTasks'] = function () {
  Promise.resolve().then(function () { Module['runTasks'](); });
};
