// A 1 KiB 64-bit Windows program whose code returns at once, for installer tests; `tag` makes
// programs that differ in one byte of their code.
export function tinyPe(tag = 0) {
  const b = Buffer.alloc(0x400);
  b.write('MZ', 0, 'latin1');
  b.writeUInt32LE(0x40, 0x3c);
  b.write('PE\0\0', 0x40, 'latin1');
  const coff = 0x44;
  b.writeUInt16LE(0x8664, coff);
  b.writeUInt16LE(1, coff + 2);
  b.writeUInt16LE(240, coff + 16);
  b.writeUInt16LE(0x0022, coff + 18);
  const opt = coff + 20;
  b.writeUInt16LE(0x20b, opt);
  b.writeUInt32LE(0x200, opt + 4);
  b.writeUInt32LE(0x1000, opt + 16);
  b.writeUInt32LE(0x1000, opt + 20);
  b.writeBigUInt64LE(0x140000000n, opt + 24);
  b.writeUInt32LE(0x1000, opt + 32);
  b.writeUInt32LE(0x200, opt + 36);
  b.writeUInt16LE(6, opt + 40);
  b.writeUInt16LE(6, opt + 48);
  b.writeUInt32LE(0x2000, opt + 56);
  b.writeUInt32LE(0x200, opt + 60);
  b.writeUInt16LE(2, opt + 68);
  b.writeUInt16LE(0x8160, opt + 70);
  b.writeBigUInt64LE(0x100000n, opt + 72);
  b.writeBigUInt64LE(0x1000n, opt + 80);
  b.writeBigUInt64LE(0x100000n, opt + 88);
  b.writeBigUInt64LE(0x1000n, opt + 96);
  b.writeUInt32LE(16, opt + 108);
  const section = opt + 240;
  b.write('.text', section, 'latin1');
  b.writeUInt32LE(0x10, section + 8);
  b.writeUInt32LE(0x1000, section + 12);
  b.writeUInt32LE(0x200, section + 16);
  b.writeUInt32LE(0x200, section + 20);
  b.writeUInt32LE(0x60000020, section + 36);
  b.set([0x31, 0xc0, 0xc3, tag], 0x200);
  return b;
}
