// What the tray shows, read from the shell's log: it writes one line each time it puts a look,
// a menu and a tooltip in place (the menu is drawn only while open, the tooltip only on hover):
//   Tray texts: look offline; menu "Open" | "Check for updates" | - | "Quit"; tooltip "Quorvel / No internet connection."
import fs from 'node:fs';

const TRAY_LINE = /\[INFO\]\[quorvel_lib::shell\] Tray texts: look (\w+); menu (.*); tooltip "(.*)"$/gm;

export const catalogue = (code) =>
  JSON.parse(fs.readFileSync(new URL(`../../ui/src/i18n/locales/${code}.json`, import.meta.url), 'utf8'));

// Every state the tray was put in, oldest first: { look, menu: [text or '-'], tooltip: [line] }.
export function trayStates(shellLog) {
  return [...shellLog.matchAll(TRAY_LINE)].map((m) => ({
    look: m[1],
    menu: [...m[2].matchAll(/"([^"]*)"|-/g)].map((item) => item[1] ?? '-'),
    tooltip: m[3].split(' / '),
  }));
}

export const lastTrayState = (shellLog) => trayStates(shellLog).at(-1) ?? null;

// The menu the tray has before any update is known, and the tooltip lines it may have with no
// value filled in, in one language (texts a function may change, as the pseudo-locale does).
export function plainTray(code, change = (text) => text) {
  const texts = catalogue(code);
  const tips = Object.entries(texts)
    .filter(([key, text]) => key.startsWith('tray.tip.') && !text.includes('{'))
    .map(([, text]) => change(text));
  return {
    menu: [change(texts['tray.open']), change(texts['tray.check']), '-', change(texts['tray.quit'])],
    tips,
  };
}

// The languages the tray spoke, in order, each once per change (by its "Open" item).
export function trayLanguages(shellLog, codes = ['en', 'sl', 'sr']) {
  const opens = Object.fromEntries(codes.map((code) => [catalogue(code)['tray.open'], code]));
  const spoken = [];
  for (const state of trayStates(shellLog)) {
    const code = opens[state.menu[0]] ?? '?';
    if (spoken.at(-1) !== code) spoken.push(code);
  }
  return spoken;
}
