// encodeEventFile and decodeEventFile: the test codec (quorvel_driver/tests/
// codec/, written from the format notes, never through the driver) as the
// JavaScript tests reach it, so that their fixtures are not made by the
// writer under test nor checked by the reader under test.
#pragma once

#include <node_api.h>

namespace harness {

// encodeEventFile(format, optionsJson, events): the bytes of a whole file
// (an ArrayBuffer). `format` is "evt3", "evt2", "evt21", "dat", "text",
// "aedat4", or a ROS 2 bag: "ros2-db3", "ros2-mcap"; `events` packed
// 16-byte records in the order to write; the options hold width, height,
// triggers ([[t, channel, value], ...]) and the format's own options (see
// the codec headers; names as there; an AEDAT 4 "compression" is "none",
// "lz4", "lz4high", "zstd" or "zstdhigh"; a bag's "encoding" is "evt3",
// "libcaer" or "libcaer_cmp", its MCAP "compression" "", "lz4" or "zstd").
napi_value encodeEventFile(napi_env env, napi_callback_info info);

// decodeEventFile(format, bytes): {width, height, events, triggers}, events
// packed as records in file order, triggers as [[t, channel, value], ...];
// for the formats that something of ours writes ("evt3", "evt2", "dat",
// "text").
napi_value decodeEventFile(napi_env env, napi_callback_info info);

}  // namespace harness
