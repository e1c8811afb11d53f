'use strict';
// Points the delay-import directory of a linked Windows image at its table of
// delay-import descriptors. GNU ld links dlltool's delay-import libraries
// into working delayed binding but leaves that PE header entry empty, so
// tools that list an image's delay imports would see none. Run after each
// link of an addon:
//   node scripts/windows/set_delay_import_directory.js IMAGE
// The table must be one run of descriptors closed by an all-zero one
// (cmake/windows/delay_import_table_end.cpp provides it); anything else is
// refused with a non-zero exit, the image left as it was.
const { PeImage, DIRECTORY, DELAY_DESCRIPTOR_BYTES } = require('./pe_image');

function isZero(bytes, at) {
  return at + DELAY_DESCRIPTOR_BYTES <= bytes.length && bytes.subarray(at, at + DELAY_DESCRIPTOR_BYTES).every((byte) => byte === 0);
}

// Every run of consecutive descriptors in the image's initialised bytes:
// [{rva, libraries, closed}] where `closed` says an all-zero descriptor
// follows the run.
function findDescriptorRuns(image) {
  const runs = [];
  for (const section of image.sections) {
    const length = Math.min(section.rawSize, section.virtualSize || section.rawSize);
    const end = section.rawOffset + length;
    for (let at = section.rawOffset; at + DELAY_DESCRIPTOR_BYTES <= end; at += 4) {
      if (image.delayDescriptorAt(at) === null) continue;
      const libraries = [];
      let next = at;
      for (let d; next + DELAY_DESCRIPTOR_BYTES <= end && (d = image.delayDescriptorAt(next)) !== null; next += DELAY_DESCRIPTOR_BYTES) {
        libraries.push(d.library);
      }
      runs.push({ rva: section.virtualAddress + (at - section.rawOffset), libraries, closed: next + DELAY_DESCRIPTOR_BYTES <= end && isZero(image.bytes, next) });
      at = next;
    }
  }
  return runs;
}

function setDelayImportDirectory(file) {
  const image = new PeImage(file);
  const runs = findDescriptorRuns(image);
  if (runs.length === 0) throw new Error(`${file}: no delay-import descriptors found`);
  if (runs.length > 1) {
    throw new Error(`${file}: delay-import descriptors in ${runs.length} places (${runs.map((r) => r.libraries.join(',')).join(' / ')}); expected one table`);
  }
  const [run] = runs;
  if (!run.closed) {
    throw new Error(`${file}: the delay-import table (${run.libraries.join(', ')}) is not closed by an all-zero descriptor; is delay_import_table_end.cpp linked in?`);
  }
  // The size covers the closing descriptor too, as for the ordinary import
  // directory, so that readers going by size and readers going by the zero
  // entry agree.
  const size = (run.libraries.length + 1) * DELAY_DESCRIPTOR_BYTES;
  const current = image.directory(DIRECTORY.delayImport);
  if (current.rva !== run.rva || current.size !== size) {
    image.setDirectory(DIRECTORY.delayImport, run.rva, size);
    image.write();
  }
  return run.libraries;
}

module.exports = { setDelayImportDirectory };

if (require.main === module) {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: set_delay_import_directory.js IMAGE...');
    process.exit(2);
  }
  try {
    for (const file of files) setDelayImportDirectory(file);
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
