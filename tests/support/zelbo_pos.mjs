// ZELBO POS as its installer leaves it in a Wine prefix: the program and the AIR descriptor the
// program reads its installed build from.
import fs from 'node:fs';
import path from 'node:path';

import { tinyPe } from './tiny_pe.mjs';

export function installZelboPos(winePrefix, { label = '5120', number = '1.4.1', exe = tinyPe() } = {}) {
  const posDir = path.join(winePrefix, 'drive_c', 'Program Files', 'ZELBO POS');
  fs.mkdirSync(path.join(posDir, 'META-INF', 'AIR'), { recursive: true });
  fs.writeFileSync(path.join(posDir, 'ZELBOPOS.exe'), exe);
  fs.writeFileSync(path.join(posDir, 'META-INF', 'AIR', 'application.xml'),
    '<?xml version="1.0" encoding="utf-8"?>\n<application xmlns="http://ns.adobe.com/air/application/33.1">\n' +
    `  <versionNumber>${number}</versionNumber>\n  <versionLabel>${label}</versionLabel>\n</application>\n`);
  return posDir;
}
