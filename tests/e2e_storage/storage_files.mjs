// The program's storage files, kept from one run of the program for the next.
import fs from 'node:fs';
import path from 'node:path';

export const STORAGE_FILES = ['.vault.hold', '.local.db', '.local.db-wal', '.local.db-shm'];

// Copies those of the files that exist from one folder to the other (made if missing).
export function copyStorageFiles(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const name of STORAGE_FILES) {
    const file = path.join(from, name);
    if (fs.existsSync(file)) fs.copyFileSync(file, path.join(to, name));
  }
}
