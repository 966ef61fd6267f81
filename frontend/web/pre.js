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

// A script value packed into one text (read by ui/packed.hpp), so that it crosses into the
// module in one step: a fast download sends an event per chunk, and a crossing per member left
// the page seconds behind. Only own enumerable string keys, no getter run twice, no cycles,
// bounded depth; what cannot be copied becomes undefined, so packing never throws.
Module['packValue'] = function (v) {
  var out = [];
  // A lone surrogate becomes U+FFFD first: the module's text conversion would otherwise fold
  // it together with the next code unit, which may be the terminator.
  function text(s) {
    out.push(s.replace(/\p{Cs}/gu, '\uFFFD').replace(/\\/g, '\\\\').replace(/\0/g, '\\0'), '\0');
  }
  function pack(x, depth) {
    var t = typeof x;
    if (t === 'string') { out.push('s'); text(x); return; }
    if (t === 'boolean') { out.push(x ? 'T' : 'F'); return; }
    if (t === 'number') { out.push('d', Object.is(x, -0) ? '-0' : String(x), ';'); return; }
    if (t === 'bigint') { out.push('b', String(x), ';'); return; }
    if (x === null) { out.push('n'); return; }
    if ((t !== 'object' && t !== 'function') || depth > 128) { out.push('u'); return; }
    var mark = out.length;
    try {
      if (Array.isArray(x)) {
        var n = x.length;
        out.push('a', String(n), ';');
        for (var i = 0; i < n; i++) pack(x[i], depth + 1);
        return;
      }
      var keys = Object.keys(x);
      out.push('o', String(keys.length), ';');
      for (var k = 0; k < keys.length; k++) { text(keys[k]); pack(x[keys[k]], depth + 1); }
    } catch (e) {
      out.length = mark;
      out.push('u');
    }
  }
  pack(v, 0);
  return out.join('');
};

// The host bridge, reached through the shell's injected window.__host. A missing bridge or an
// operation that throws at once counts as a refusal, settled on a later turn like any other.
Module['hostCall'] = function (id, kind, name, arg) {
  var settle = function (ok, v) { Module['hostSettle'](id, ok, Module['packValue'](v)); };
  try {
    var host = window['__host'];
    var p = kind === 'listen'
      ? host['listen'](name, function (event) { Module['hostEvent'](arg, Module['packValue'](event)); })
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
