'use strict';
// PeImage: the parts of a 64-bit Windows image (PE32+) that the Windows build
// checks and patches: its sections, its data directories, and the tables of
// ordinary imports, delay imports and exports. Reads a file into memory
// whole; throws an Error naming the file for anything that is not a
// well-formed PE32+ image.
const fs = require('fs');

const DIRECTORY = { export: 0, import: 1, delayImport: 13 };
const DELAY_DESCRIPTOR_BYTES = 32;
const IMPORT_DESCRIPTOR_BYTES = 20;
const PE32_PLUS_MAGIC = 0x20b;
// ImgDelayDescr.grAttrs: every address in the descriptor is an RVA.
const DELAY_ATTRIBUTE_RVA = 1;

class PeImage {
  constructor(file) {
    this.file = file;
    this.bytes = fs.readFileSync(file);
    const b = this.bytes;
    const fail = (why) => {
      throw new Error(`${file}: ${why}`);
    };
    if (b.length < 0x40 || b.toString('latin1', 0, 2) !== 'MZ') fail('not a PE image (no MZ header)');
    const pe = b.readUInt32LE(0x3c);
    if (pe + 24 > b.length || b.toString('latin1', pe, pe + 4) !== 'PE\0\0') fail('no PE signature');
    const sectionCount = b.readUInt16LE(pe + 6);
    const optionalSize = b.readUInt16LE(pe + 20);
    this.optionalHeader = pe + 24;
    if (this.optionalHeader + optionalSize > b.length) fail('truncated optional header');
    if (b.readUInt16LE(this.optionalHeader) !== PE32_PLUS_MAGIC) fail('not a 64-bit (PE32+) image');
    this.sizeOfImage = b.readUInt32LE(this.optionalHeader + 56);
    this.directoryCount = b.readUInt32LE(this.optionalHeader + 108);
    this.directoryTable = this.optionalHeader + 112;
    if (this.directoryCount <= DIRECTORY.delayImport) fail('too few data directories');
    this.sections = [];
    const table = this.optionalHeader + optionalSize;
    if (table + sectionCount * 40 > b.length) fail('truncated section table');
    for (let i = 0; i < sectionCount; i += 1) {
      const at = table + i * 40;
      this.sections.push({
        name: b.toString('latin1', at, at + 8).replace(/\0+$/, ''),
        virtualSize: b.readUInt32LE(at + 8),
        virtualAddress: b.readUInt32LE(at + 12),
        rawSize: b.readUInt32LE(at + 16),
        rawOffset: b.readUInt32LE(at + 20),
      });
    }
  }

  // The file offset of `rva`, or null where the RVA has no bytes in the file
  // (outside every section, or in a section's uninitialised tail).
  offsetOf(rva) {
    for (const s of this.sections) {
      if (rva >= s.virtualAddress && rva - s.virtualAddress < Math.min(s.rawSize, Math.max(s.virtualSize, 1))) {
        const offset = s.rawOffset + (rva - s.virtualAddress);
        return offset < this.bytes.length ? offset : null;
      }
    }
    return null;
  }

  directory(index) {
    const at = this.directoryTable + index * 8;
    return { rva: this.bytes.readUInt32LE(at), size: this.bytes.readUInt32LE(at + 4) };
  }

  setDirectory(index, rva, size) {
    const at = this.directoryTable + index * 8;
    this.bytes.writeUInt32LE(rva, at);
    this.bytes.writeUInt32LE(size, at + 4);
  }

  // The NUL-terminated name at `rva`, or null where there is none of at most
  // 255 printable characters.
  nameAt(rva) {
    const start = this.offsetOf(rva);
    if (start === null) return null;
    const end = this.bytes.indexOf(0, start);
    if (end < 0 || end === start || end - start > 255) return null;
    const name = this.bytes.toString('latin1', start, end);
    return /^[\x21-\x7e]+$/.test(name) ? name : null;
  }

  // The library names of the ordinary import directory, in table order.
  importedLibraries() {
    const { rva, size } = this.directory(DIRECTORY.import);
    if (rva === 0 || size === 0) return [];
    const names = [];
    for (let at = this.offsetOf(rva); at !== null && at + IMPORT_DESCRIPTOR_BYTES <= this.bytes.length; at += IMPORT_DESCRIPTOR_BYTES) {
      if (this.bytes.subarray(at, at + IMPORT_DESCRIPTOR_BYTES).every((byte) => byte === 0)) return names;
      names.push(this.nameAt(this.bytes.readUInt32LE(at + 12)) ?? '<unreadable>');
    }
    throw new Error(`${this.file}: import directory without its closing entry`);
  }

  // The delay-import descriptor at file offset `at`, or null where those 32
  // bytes are not one: every address an RVA inside the image, a library
  // name, no bound or unload table, and a first name-table entry that is an
  // ordinal or the RVA of a hint and name.
  delayDescriptorAt(at) {
    const b = this.bytes;
    if (at + DELAY_DESCRIPTOR_BYTES > b.length || b.readUInt32LE(at) !== DELAY_ATTRIBUTE_RVA) return null;
    const [nameRva, moduleRva, iatRva, intRva, boundRva, unloadRva, stamp] = [4, 8, 12, 16, 20, 24, 28].map((o) => b.readUInt32LE(at + o));
    if (boundRva !== 0 || unloadRva !== 0 || stamp !== 0) return null;
    if (moduleRva === 0 || moduleRva >= this.sizeOfImage || iatRva === 0 || iatRva >= this.sizeOfImage) return null;
    const library = this.nameAt(nameRva);
    if (library === null || !/\.(dll|exe)$/i.test(library)) return null;
    const nameTable = this.offsetOf(intRva);
    if (nameTable === null || nameTable + 8 > b.length) return null;
    const first = b.readBigUInt64LE(nameTable);
    const byOrdinal = (first >> 63n) === 1n;
    if (first === 0n || (!byOrdinal && (first >= BigInt(this.sizeOfImage) || this.offsetOf(Number(first)) === null))) return null;
    return { library, nameRva, moduleRva, iatRva, intRva };
  }

  // The library names of the delay-import directory, in table order; the
  // table ends at an all-zero descriptor or at the directory's size.
  delayImportedLibraries() {
    const { rva, size } = this.directory(DIRECTORY.delayImport);
    if (rva === 0 || size === 0) return [];
    const start = this.offsetOf(rva);
    if (start === null) throw new Error(`${this.file}: delay-import directory outside the file`);
    const names = [];
    for (let at = start; at < start + size; at += DELAY_DESCRIPTOR_BYTES) {
      if (at + DELAY_DESCRIPTOR_BYTES <= this.bytes.length && this.bytes.subarray(at, at + DELAY_DESCRIPTOR_BYTES).every((byte) => byte === 0)) break;
      const descriptor = this.delayDescriptorAt(at);
      if (descriptor === null) throw new Error(`${this.file}: malformed delay-import descriptor at RVA 0x${(rva + at - start).toString(16)}`);
      names.push(descriptor.library);
    }
    return names;
  }

  // The names of the export directory; throws where a function is exported
  // by ordinal only, which a list of names would hide.
  exportedNames() {
    const { rva, size } = this.directory(DIRECTORY.export);
    if (rva === 0 || size === 0) return [];
    const at = this.offsetOf(rva);
    if (at === null || at + 40 > this.bytes.length) throw new Error(`${this.file}: export directory outside the file`);
    const functionCount = this.bytes.readUInt32LE(at + 20);
    const nameCount = this.bytes.readUInt32LE(at + 24);
    const namesAt = this.offsetOf(this.bytes.readUInt32LE(at + 32));
    if (functionCount !== nameCount) throw new Error(`${this.file}: ${functionCount - nameCount} function(s) exported without a name`);
    const names = [];
    for (let i = 0; i < nameCount; i += 1) {
      names.push(this.nameAt(this.bytes.readUInt32LE(namesAt + i * 4)) ?? '<unreadable>');
    }
    return names;
  }

  write() {
    fs.writeFileSync(this.file, this.bytes);
  }
}

module.exports = { PeImage, DIRECTORY, DELAY_DESCRIPTOR_BYTES };
