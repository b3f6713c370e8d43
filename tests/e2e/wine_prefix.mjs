// A private Wine prefix in which ZELBO POS build 5120 (1.4.1) is installed, as the program looks for
// it: the executable and its application descriptor under Program Files. Returns the app's folder.
import fs from 'node:fs';
import path from 'node:path';

import { tinyPe } from '../support/tiny_pe.mjs';

export function installedPos(prefix) {
  const dir = path.join(prefix, 'drive_c', 'Program Files', 'ZELBO POS');
  fs.mkdirSync(path.join(dir, 'META-INF', 'AIR'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'ZELBOPOS.exe'), tinyPe());
  fs.writeFileSync(path.join(dir, 'META-INF', 'AIR', 'application.xml'),
    '<?xml version="1.0" encoding="utf-8"?>\n<application xmlns="http://ns.adobe.com/air/application/33.1">\n' +
    '  <versionNumber>1.4.1</versionNumber>\n  <versionLabel>5120</versionLabel>\n</application>\n');
  return dir;
}
