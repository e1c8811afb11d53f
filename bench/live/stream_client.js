'use strict';
// The viewer's side of the end-to-end measurement, run by run.js in a process
// of its own: opens the simulated camera named by QUORVEL_CAMERAS, streams it
// for the given seconds while polling getLatestFrame and getStatus at 60 Hz,
// and prints one line "RESULT {json}".
//   node stream_client.js <serial> <seconds>
const path = require('path');
const addon = require(path.join(__dirname, '..', '..'));

const [serial, secondsArgument] = process.argv.slice(2);
const seconds = Number(secondsArgument || 10);

addon.openCamera(serial);
const cpuAtStart = process.cpuUsage();
const startedNs = process.hrtime.bigint();
if (!addon.startLive()) throw new Error('the stream did not start');

let lastSequence = 0;
let firstSequence = 0;
let framesReceived = 0;
let lastTimestampUs = 0;
let outOfOrder = 0;
const samples = [];
const poll = setInterval(() => {
  const frame = addon.getLatestFrame(lastSequence);
  if (frame) {
    if (frame.sequence <= lastSequence) outOfOrder += 1;
    if (firstSequence === 0) firstSequence = frame.sequence;
    lastSequence = frame.sequence;
    lastTimestampUs = frame.timestampUs;
    framesReceived += 1;
  }
  const status = addon.getStatus();
  samples.push({ atNs: process.hrtime.bigint(), ...status });
}, 1000 / 60);

setTimeout(() => {
  clearInterval(poll);
  const elapsedUs = Number(process.hrtime.bigint() - startedNs) / 1000;
  const cpu = process.cpuUsage(cpuAtStart);
  addon.stopLive();
  addon.shutdown();

  // Events delivered: the driver's reported rate integrated over the run
  // (each report covers about 200 ms of delivery).
  let events = 0;
  for (let i = 1; i < samples.length; i++) {
    events += samples[i].eventsMeps * 1e6 * (Number(samples[i].atNs - samples[i - 1].atNs) / 1e9);
  }
  const settled = samples.filter((sample) => Number(sample.atNs - startedNs) > 1.5e9);
  const average = (key) => settled.reduce((sum, sample) => sum + sample[key], 0) / Math.max(1, settled.length);
  console.log('RESULT ' + JSON.stringify({
    seconds: elapsedUs / 1e6,
    framesPublished: lastSequence,
    framesReceived,
    firstSequence,
    outOfOrder,
    // Stream time starts at 0 with startLive: how far the last frame's time
    // lies behind the wall clock.
    lagUs: elapsedUs - lastTimestampUs,
    averageFrameRate: average('frameRate'),
    averageEventsMeps: average('eventsMeps'),
    averageBandwidthMbps: average('bandwidthMbps'),
    events,
    cpuUserUs: cpu.user,
    cpuSystemUs: cpu.system,
  }));
}, seconds * 1000);
