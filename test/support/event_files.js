'use strict';
// Event files of each format the driver reads, written by the test codec
// (through the harness; written from the format notes, never by the
// driver) from a list of events [[t, x, y, p], ...] and triggers
// [[t, id, edge], ...], with the format's options.
const fs = require('fs');
const { harness } = require('./harness');

function writer(format) {
  return (file, content) => fs.writeFileSync(file, harness.encodeEventFile(format, content));
}

module.exports = {
  writeText: writer('text'),
  writeEvt2: writer('evt2'),
  writeEvt3: writer('evt3'),
  writeDat: writer('dat'),
  writeEvt21: writer('evt21'),
  writeAedat4: writer('aedat4'),
  writeRos2Db3: writer('ros2-db3'),
  writeRos2Mcap: writer('ros2-mcap'),
  writeHdf5: writer('hdf5'),
};
