// The app style sheet, kept inside the module and put into the page by the entry. The tokens it
// reads come from the tokens sheet that the index page links; all of the page's motion is here.
#include "view/app_sheet.hpp"

namespace view {

namespace {

// A raw literal with the delimiter css, so quotes and parentheses inside need no escaping; only
// the sequence )css" would end it. --spread is registered with @property as a number, so the
// brakkon-breathe keyframes interpolate it smoothly between .82 and 1.08. Each plane multiplies
// its --lift by it, and each edge is 9.5rem times it, the same as the heat plane's lift, so the
// vertical edges keep reaching the top layer as the stack breathes. The reduced-motion query stops
// the pulse sweep and the three brakkon animations.
constexpr char kSheet[] = R"css(
@property --spread { syntax: '<number>'; inherits: true; initial-value: 1; }

@font-face { font-family: 'Chakra Petch'; font-weight: 600; font-display: swap;
  src: url(/fonts/chakra-petch-600.woff2) format('woff2'); }
@font-face { font-family: 'Chakra Petch'; font-weight: 700; font-display: swap;
  src: url(/fonts/chakra-petch-700.woff2) format('woff2'); }
@font-face { font-family: 'IBM Plex Sans'; font-weight: 400; font-display: swap;
  src: url(/fonts/ibm-plex-sans-400.woff2) format('woff2'); }
@font-face { font-family: 'JetBrains Mono'; font-weight: 500; font-display: swap;
  src: url(/fonts/jetbrains-mono-500.woff2) format('woff2'); }
@font-face { font-family: 'Roboto Condensed'; font-weight: 400 700; font-display: swap;
  src: url(/fonts/roboto-condensed.woff2) format('woff2'); }
@font-face { font-family: 'Cinzel'; font-weight: 700; font-display: swap;
  src: url(/fonts/cinzel-700.woff2) format('woff2'); }

*, *::before, *::after { box-sizing: border-box; margin: 0; }
body { color: var(--text); font: 1rem/1.5 var(--font-sans); cursor: default;
  -webkit-user-select: none; user-select: none; }
button { cursor: pointer; }

.frame { position: relative; height: 100vh; overflow: hidden; display: grid;
  grid-template-columns: 21.5rem 1fr; background: var(--background); }
.chrome { position: absolute; top: 0; left: 0; width: 100%; height: 2.25rem; z-index: 10;
  background: transparent; }
.chrome-close { position: absolute; top: 0; right: 0; z-index: 11; width: 2.75rem; height: 2.25rem;
  padding: 0; display: grid; place-items: center; background: none; border: none;
  color: var(--text-dim); }
.chrome-close svg { width: 12px; height: 12px; fill: none; stroke: currentColor; stroke-width: 1; }
.chrome-close:hover { background: var(--danger); color: var(--on-accent); }

.rail { min-height: 0; padding: 3.25rem 1.9rem 1.6rem; display: grid;
  grid-template-rows: auto 1fr auto; gap: 2rem; background: var(--surface);
  border-right: 1px solid var(--border); }
.masthead { display: flex; align-items: center; gap: .75rem; }
.masthead-mark { height: 3.1rem; }
.masthead-words { display: grid; gap: .1rem; justify-items: start; }
.library { display: grid; gap: 1.6rem; align-content: start; }
.game { display: grid; gap: .75rem; }
.entry { width: 100%; display: grid; grid-template-columns: 2rem 1fr; align-items: center;
  gap: .7rem; padding: .7rem .8rem; text-align: left; font: inherit; color: inherit;
  background: var(--surface-inset); border: 1px solid var(--border); }
.entry:hover, .entry-picked { border-color: var(--accent); background: var(--surface-raised);
  box-shadow: 0 0 1.25rem var(--accent-soft); }
.entry-mark { display: block; width: 2rem; filter: saturate(.85); }
.entry-mark-coin { height: 2rem; object-fit: contain; filter: none; }
.entry-words { display: grid; gap: .05rem; }
.foot { display: flex; justify-content: space-between; align-items: baseline; }

.stage { position: relative; overflow: hidden; display: grid; align-content: end; }
.stage-block { position: relative; z-index: 1; display: grid; gap: 1rem; justify-items: start;
  padding: 2.5rem; }
.stage-row { justify-self: stretch; display: flex; justify-content: space-between;
  align-items: flex-start; gap: 1rem; }
.page-links { display: flex; gap: .6rem; }
.stage-sub { max-width: 29rem; }
/* A failure's text may run to many lines and lift the block; beside it the description keeps to
   the wordmark's width, left of the hero's art, however high it rises. */
.stage-block:has(.bad) .stage-sub { max-width: 17.4rem; }
.stage-wordmark { width: 17.4rem; max-width: 70%; }
.orlune-art { position: absolute; right: 5.9rem; top: 4.8rem; width: 11.3rem; z-index: 1;
  filter: drop-shadow(0 0 2.5rem var(--orlune-shine)); }
.brakkon-caption { position: absolute; right: 2.5rem; top: 2.75rem; z-index: 2; display: flex;
  gap: .5rem; }
.brakkon-caption span { padding: .35rem .6rem;
  border: 1px solid color-mix(in srgb, var(--white) 15%, transparent);
  background: color-mix(in srgb, var(--skn-ground) 60%, transparent); }
.brakkon-caption span:first-child { border-color: var(--skn-ember); color: var(--skn-ember-hover); }

.pill { display: grid; gap: .6rem; padding: .9rem 1.2rem; justify-items: start; max-width: 26rem;
  background: color-mix(in srgb, var(--background) 85%, transparent);
  border: 1px solid var(--border); overflow-wrap: anywhere; }
.pill-wide { width: 100%; max-width: 28rem; }
.action-row { display: grid; gap: .5rem; justify-items: start; }
.play-big { position: relative; overflow: hidden; height: 3.25rem; padding: 0 3.5rem;
  background: var(--accent); border: none; transition: background .15s ease; }
.play-big:hover { background: var(--accent-hover); }
.play-big:active { background: var(--accent); }
.play-big::after { content: ""; position: absolute; top: 0; left: -70%; width: 45%; height: 100%;
  transform: skewX(-18deg); pointer-events: none;
  background: linear-gradient(105deg, transparent,
    color-mix(in srgb, var(--white) 38%, transparent), transparent);
  transition: left .55s ease; }
.play-big:hover::after { left: 125%; }
.link-square { width: 3.25rem; height: 3.25rem; padding: 0; display: grid; place-items: center;
  background: color-mix(in srgb, var(--surface-inset) 70%, transparent);
  border: 1px solid var(--border); color: var(--text-dim);
  transition: border-color .15s ease, color .15s ease, box-shadow .15s ease; }
.link-square svg { width: 1.35rem; height: 1.35rem; fill: none; stroke: currentColor;
  stroke-width: 1.5; }
.link-square svg.link-filled { fill: currentColor; stroke: none; }
.link-square:hover { border-color: var(--accent); color: var(--text);
  box-shadow: 0 0 1.25rem var(--accent-soft); }
.bar { width: 100%; height: 4px; overflow: hidden; background: var(--surface-raised); }
.bar-fill { position: relative; height: 100%; overflow: hidden;
  background: linear-gradient(90deg, var(--accent), var(--accent-hover));
  transition: width .2s ease; }
.bar-fill::after { content: ""; position: absolute; inset: 0;
  background: linear-gradient(105deg, transparent 30%,
    color-mix(in srgb, var(--white) 30%, transparent) 50%, transparent 70%);
  background-size: 250% 100%; animation: pulse-sweep 1.6s ease-in-out infinite; }
.pulse { position: relative; width: 100%; height: 2px; overflow: hidden;
  background: linear-gradient(90deg, transparent, var(--accent-soft) 22%, var(--accent) 50%,
    var(--accent-soft) 78%, transparent); }
.pulse::after { content: ""; position: absolute; inset: 0; opacity: .8;
  background: linear-gradient(90deg, transparent 40%, var(--accent-hover) 50%, transparent 60%);
  background-size: 250% 100%; animation: pulse-sweep 2.4s ease-in-out infinite; }

.house { font-family: var(--font-display); font-weight: 700; font-size: 1.3rem;
  letter-spacing: .28em; color: transparent; -webkit-text-fill-color: transparent;
  background: linear-gradient(100deg, var(--text) 30%, var(--accent-hover));
  -webkit-background-clip: text; background-clip: text; }
.house-eyebrow { font-family: var(--font-mono); font-size: .68rem; letter-spacing: .38em;
  color: var(--accent); }
.section { font-family: var(--font-mono); font-size: .68rem; letter-spacing: .3em;
  color: var(--text-dim); }
.entry-name { font-family: var(--font-display); font-weight: 600; font-size: 1rem;
  letter-spacing: .02em; }
.entry-state { font-family: var(--font-mono); font-size: .66rem; letter-spacing: .04em;
  color: var(--text-dim); }
.quiet { font-size: .78rem; color: var(--text-dim); }
.mono { font-family: var(--font-mono); }
.stage-name { font-family: var(--font-display); font-weight: 700; font-size: 2.4rem;
  letter-spacing: .08em; line-height: 1; }
.stage-sub { font-size: .95rem; color: var(--text-dim); }
.brakkon-eyebrow { font-family: var(--font-mono); font-weight: 500; font-size: .72rem;
  letter-spacing: .3em; color: var(--skn-ember-hover); text-transform: uppercase; }
.brakkon-caption { font-family: var(--font-mono); font-weight: 500; font-size: .64rem;
  letter-spacing: .22em; color: color-mix(in srgb, var(--skn-text) 70%, transparent);
  text-transform: uppercase; }
.orlune-eyebrow { font-family: var(--font-mono); font-weight: 500; font-size: .72rem;
  letter-spacing: .3em; color: var(--orlune-gold); text-transform: uppercase; }
.orlune-wordmark { font-family: var(--orlune-font-display); font-weight: 700; font-size: 3.1rem;
  letter-spacing: .16em; line-height: 1; text-transform: uppercase; color: transparent;
  -webkit-text-fill-color: transparent;
  background: linear-gradient(100deg, var(--orlune-gold-bright) 0%, var(--orlune-gold) 45%,
    var(--orlune-gold-deep) 100%);
  -webkit-background-clip: text; background-clip: text; }
.play-big { font-family: var(--font-display); font-weight: 700; font-size: 1.05rem;
  letter-spacing: .18em; color: var(--on-accent); }
.ready { font-family: var(--font-mono); font-size: .85rem; color: var(--accent-hover); }
.done { font-family: var(--font-mono); font-size: .85rem; color: var(--positive); }
.bad { font-family: var(--font-display); font-weight: 700; font-size: .9rem; letter-spacing: .04em;
  text-transform: uppercase; }

.stage::before, .stage::after { content: ""; position: absolute; inset: 0; pointer-events: none; }
.stage::before {
  background: url(/backgrounds/hero-map.jpg) center / cover no-repeat var(--background);
  filter: hue-rotate(215deg) saturate(.8); }
.stage::after {
  background:
    linear-gradient(105deg, color-mix(in srgb, var(--background) 92%, transparent) 0%,
      color-mix(in srgb, var(--background) 35%, transparent) 45%,
      color-mix(in srgb, var(--background) 15%, transparent) 100%),
    linear-gradient(to bottom, color-mix(in srgb, var(--background) 10%, transparent) 40%,
      color-mix(in srgb, var(--background) 90%, transparent) 100%); }
.stage-plain::before { background: var(--background); filter: none; }
.stage-orlune::before { filter: none;
  background: radial-gradient(circle at 74% 44%, var(--orlune-glow) 0%, var(--orlune-ground) 34%,
    var(--background) 72%); }
.stage-orlune::after {
  background:
    linear-gradient(105deg, color-mix(in srgb, var(--background) 80%, transparent) 0%,
      transparent 50%),
    linear-gradient(to bottom, transparent 55%,
      color-mix(in srgb, var(--background) 80%, transparent) 100%); }
.stage-brakkon::before { filter: none;
  background:
    radial-gradient(ellipse 70% 60% at 68% 38%, var(--skn-glow) 0%, var(--skn-glow-mid) 45%,
      transparent 75%),
    radial-gradient(circle at 20% 100%, var(--skn-glow-low) 0%, transparent 55%),
    var(--skn-ground); }
.stage-brakkon::after { z-index: 1;
  background:
    linear-gradient(105deg, color-mix(in srgb, var(--skn-ground) 88%, transparent) 0%,
      color-mix(in srgb, var(--skn-ground) 30%, transparent) 42%, transparent 70%),
    linear-gradient(to bottom, transparent 55%,
      color-mix(in srgb, var(--skn-ground) 85%, transparent) 100%); }
.stage-brakkon .stage-block { z-index: 2; }

.brakkon-scene { position: absolute; inset: 0; perspective: 1500px; perspective-origin: 62% 18%;
  pointer-events: none; }
.brakkon-stack { position: absolute; left: 23rem; top: 9.25rem; width: 15rem; height: 15rem;
  transform-style: preserve-3d; transform: rotateX(58deg) rotateZ(-40deg);
  animation: brakkon-turn 22s ease-in-out infinite alternate; }
.brakkon-plane { position: absolute; inset: 0; transform-style: preserve-3d;
  transform: translateZ(calc(var(--lift) * var(--spread)));
  animation: brakkon-breathe 7s ease-in-out infinite alternate; }
.brakkon-plane img { display: block; width: 100%; height: 100%; }
.brakkon-map { --lift: 0rem; --slab: 1.6rem; --band: calc(var(--slab) / 4); }
.brakkon-map img { box-shadow: 0 0 0 1px color-mix(in srgb, var(--white) 19%, transparent); }
.brakkon-dots { --lift: 4.75rem; }
.brakkon-heat { --lift: 9.5rem; }
.brakkon-heat img { mix-blend-mode: screen;
  animation: brakkon-glow 4s ease-in-out infinite alternate; }
.brakkon-outline { position: absolute; inset: 0;
  border: 1px solid color-mix(in srgb, var(--white) 18%, transparent); }
.brakkon-edge { position: absolute; width: 1px; height: calc(9.5rem * var(--spread));
  background: linear-gradient(to bottom, color-mix(in srgb, var(--white) 25%, transparent),
    color-mix(in srgb, var(--white) 7%, transparent));
  transform-origin: top; transform: rotateX(90deg); }
.brakkon-edge-a { left: 0; top: 0; }
.brakkon-edge-b { right: 0; top: 0; }
.brakkon-edge-c { left: 0; top: 100%; }
.brakkon-edge-d { right: 0; top: 100%; }
.brakkon-side { position: absolute; }
.brakkon-side-front { left: 0; right: 0; bottom: 0; height: var(--slab);
  transform-origin: bottom; transform: rotateX(90deg);
  background: repeating-linear-gradient(to top, var(--skn-sea-line) 0 1px,
    var(--skn-sea-top) 1px, var(--skn-sea-deep) var(--band)); }
.brakkon-side-back { left: 0; right: 0; top: 0; height: var(--slab);
  transform-origin: top; transform: rotateX(-90deg);
  background: repeating-linear-gradient(to bottom, var(--skn-sea-line) 0 1px,
    var(--skn-sea-top) 1px, var(--skn-sea-deep) var(--band)); }
.brakkon-side-right { top: 0; bottom: 0; right: 0; width: var(--slab);
  transform-origin: right; transform: rotateY(-90deg);
  background: repeating-linear-gradient(to left, var(--skn-sea-shade-line) 0 1px,
    var(--skn-sea-shade-top) 1px, var(--skn-sea-shade-deep) var(--band)); }
.brakkon-side-left { top: 0; bottom: 0; left: 0; width: var(--slab);
  transform-origin: left; transform: rotateY(90deg);
  background: repeating-linear-gradient(to right, var(--skn-sea-shade-line) 0 1px,
    var(--skn-sea-shade-top) 1px, var(--skn-sea-shade-deep) var(--band)); }

@keyframes pulse-sweep { from { background-position: 140% 0; } to { background-position: -40% 0; } }
@keyframes brakkon-turn {
  from { transform: rotateX(58deg) rotateZ(-46deg); }
  to { transform: rotateX(56deg) rotateZ(-34deg); } }
@keyframes brakkon-breathe { from { --spread: .82; } to { --spread: 1.08; } }
@keyframes brakkon-glow { from { opacity: .82; } to { opacity: 1; } }

@media (prefers-reduced-motion: reduce) {
  .pulse::after, .brakkon-stack, .brakkon-plane, .brakkon-heat img { animation: none; }
}
)css";

} // namespace

// Returns a view over the static array, so the view stays valid for the whole program and nothing
// is copied per call.
std::string_view app_sheet() {
    // sizeof counts the terminating NUL that the literal adds; subtracting one leaves it out, so
    // the view ends at the sheet's closing newline.
    return {kSheet, sizeof kSheet - 1};
}

} // namespace view
