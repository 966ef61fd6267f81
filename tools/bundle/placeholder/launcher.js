// Stand-in for the front end's loader, bundled only when a build asks for it by name
// (-DKESTRIX_STAND_IN_PAGE=ON), for work that needs no screen of its own: it loads the
// module the way the real loader does (the preload link's integrity value passed to its own
// fetch) and shows the host's answer to `lineup`, so the window shows something real.
// launcher.wasm is a hand-assembled module: (func (export "ready") (result i32) i32.const 1).
export default async function init(options) {
  const url = String(options.module_or_path);
  const link = document.querySelector(`link[rel="preload"][href="${url}"]`);
  const request = { credentials: 'same-origin' };
  if (link && link.integrity) request.integrity = link.integrity;
  const { instance } = await WebAssembly.instantiateStreaming(fetch(url, request), {});

  const view = document.createElement('pre');
  view.id = 'lineup';
  view.textContent = '> asking the launcher for its lineup';
  document.body.append(view);
  const show = (value) => (typeof value === 'string' ? value : JSON.stringify(value));
  // Like the real entry, start-up does not wait for the host's answer.
  Promise.resolve()
    .then(() => window.__host.invoke('lineup', {}))
    .then((answer) => { view.textContent = show(answer); },
          (refusal) => { view.textContent = 'refused: ' + show(refusal); });
  view.dataset.ready = String(instance.exports.ready());
  return instance.exports;
}
