// The blosc (32001) and LZF (32000) filters where libhdf5 has no plugins
// for them (the Windows build): registered from the driver itself on top of
// c-blosc and liblzf. The chunks are what those filters' plugins write: a
// blosc buffer, which states its own sizes; an LZF stream, whose size the
// filter's third value gives (h5py's), else found by growing the buffer.
// blosc compresses too (the HDF5 writer's columns), with the filter's
// values as its plugin takes them: element size, level, shuffle and codec
// at 2, 4, 5 and 6; LZF only decompresses.
#pragma once

namespace quorvel::hdf5 {

// With the library's lock held, once.
void registerOwnFilters();

}  // namespace quorvel::hdf5
