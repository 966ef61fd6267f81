// Runs inside the module's factory, before the module starts.

// The faces of the first screen. Asked for only by the app sheet that the module mounts, they
// came during the first style pass, which then laid every text out in the fallback fonts and
// again once they arrived. Asked for here, they load beside the module; the sheet's faces then
// take over these loads of the same files, and none is added to the document's fonts.
var firstFaces = typeof FontFace === 'function' ? [
  ['IBM Plex Sans', '400', 'ibm-plex-sans-400'], ['JetBrains Mono', '500', 'jetbrains-mono-500'],
  ['Chakra Petch', '700', 'chakra-petch-700'], ['Chakra Petch', '600', 'chakra-petch-600'],
].map(function (f) {
  return new FontFace(f[0], 'url(/fonts/' + f[2] + '.woff2)', {weight: f[1], display: 'swap'})
    .load().catch(function () {});
}) : [];

// The page hands the module's address as {module_or_path}; the wasm fetch then carries the
// integrity value of the index page's preload link, so a changed module is refused. The module
// starts once the first faces are in too (a face that fails to load holds nothing up), so the
// first screen is laid out once, in its own fonts.
if (Module['module_or_path']) {
  var wasmUrl = String(Module['module_or_path']);
  Module['locateFile'] = function (p, prefix) { return p.endsWith('.wasm') ? wasmUrl : prefix + p; };
  var link = document.querySelector('link[rel="preload"][href="' + wasmUrl + '"]');
  if (link && link.integrity) Module['instantiateWasm'] = function (imports, receive) {
    var wasm = WebAssembly.instantiateStreaming(
        fetch(wasmUrl, {credentials: 'same-origin', integrity: link.integrity}), imports);
    Promise.all([wasm].concat(firstFaces))
      .then(function (r) { receive(r[0].instance, r[0].module); },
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

// The document changes the module has listed since its last flush (web/js_dom.cpp gives the
// words of each), applied in one crossing. Nodes are kept here by the module's ids.
var domNodes = new Map();
var domTexts = new TextDecoder();
Module['applyDom'] = function (ops, count, texts) {
  var w = HEAPU32, b = HEAPU8, doc = document, nodes = domNodes;
  var i = ops >> 2, end = i + count;
  function text() {
    var at = texts + w[i++], n = w[i++];
    return domTexts.decode(b.subarray(at, at + n));
  }
  function node() { return nodes.get(w[i++]); }
  function listen(n, id) {
    n.addEventListener('click', function () { Module['domClick'](id); });
  }
  while (i < end) {
    var op = w[i++], id;
    switch (op) {
      case 1: id = w[i++]; nodes.set(id, doc.createElement(text())); break;
      case 2: id = w[i++]; nodes.set(id, doc.createElementNS('http://www.w3.org/2000/svg', text())); break;
      case 3: id = w[i++]; nodes.set(id, doc.createTextNode(text())); break;
      case 4: nodes.set(w[i++], doc.createComment('')); break;
      case 5: nodes.set(w[i++], doc.body || doc.documentElement); break;
      case 6: { var e = node(), name = text(); e.setAttribute(name, text()); break; }
      case 7: { var t = node(); t.data = text(); break; }
      case 8: { var p = node(); p.appendChild(node()); break; }
      case 9: { var q = node(), c = node(); q.insertBefore(c, node()); break; }
      case 10: node().remove(); break;
      case 11: id = w[i++]; listen(nodes.get(id), id); break;
      case 12: nodes.delete(w[i++]); break;
      default: throw new Error('unknown document change ' + op);
    }
  }
};

Module['wakeTasks'] = function () {
  Promise.resolve().then(function () { Module['runTasks'](); });
};
