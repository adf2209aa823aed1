// Stand-in page: asks the shell for its version and the back end for the
// installation, and shows both answers.
const bridge = window.__BRUNDAX__;
const show = (id, text, failed) => {
  const el = document.getElementById(id);
  el.textContent = text;
  el.className = failed ? 'failed' : 'ok';
};
if (!bridge) {
  show('version', 'no command bridge: open this page in the desktop program', true);
} else {
  bridge.invoke('shell:app_version', {}).then(
    (v) => show('version', String(v), false),
    (e) => show('version', e, true));
  bridge.invoke('detect_install', {}).then(
    (v) => show('install', JSON.stringify(v), false),
    (e) => show('install', e, true));
}
