// Ends the image's table of delay-import descriptors with the all-zero
// descriptor at which readers of the table stop. dlltool's delay-import
// libraries put each descriptor (32 bytes, 16-byte aligned) in a ".text$2"
// section, and the linker sorts the ".text$<suffix>" sections of an output
// section by suffix, so this ".text$3" block lands right after the last
// descriptor. GNU ld does not fill in the delay-import directory of the PE
// header; scripts/windows/set_delay_import_directory.js does, after linking,
// and refuses an image whose table does not end here.
alignas(16) [[gnu::section(".text$3"), gnu::used]] extern const unsigned char
    quorvelDelayImportTableEnd[32] = {};
