'use strict';
// The viewer's entry: `node viewer/server.js [--port N]` (what `npm start`
// runs once the addon is built). Configures the default simulated camera,
// makes the sample recording on first start, and serves the page on
// 127.0.0.1.
const { configureDefaultCamera } = require('./lib/addon');
const { createViewerServer, DEFAULT_CACHE_DIR } = require('./lib/viewer_server');
const { prepareSampleRecording } = require('./lib/sample_recording');

const DEFAULT_PORT = 8080;

// Accepts `--port N` and `--port=N`; returns { port } or throws with a usage
// line.
function parseArguments(argv) {
  const options = { port: DEFAULT_PORT };
  for (let i = 0; i < argv.length; i += 1) {
    const argument = argv[i];
    let value;
    if (argument === '--port') value = argv[++i];
    else if (argument.startsWith('--port=')) value = argument.slice('--port='.length);
    else throw new Error(`unknown argument: ${argument} (usage: npm start -- [--port N])`);
    const port = Number(value);
    if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid port: ${value} (0 to 65535)`);
    options.port = port;
  }
  return options;
}

async function main(argv) {
  const { port } = parseArguments(argv);
  configureDefaultCamera();
  let samplePath = null;
  try {
    samplePath = await prepareSampleRecording({ cacheDir: DEFAULT_CACHE_DIR, log: (line) => console.log(line) });
  } catch (error) {
    console.warn(`no sample recording: ${error.message}`);
  }
  const server = createViewerServer({ port, host: '127.0.0.1', samplePath });
  server.on('error', (error) => {
    console.error(error.code === 'EADDRINUSE' ? `port ${port} is in use; try npm start -- --port ${port + 1}` : error.message);
    process.exit(1);
  });
  server.on('listening', () => {
    console.log(`Quorvel viewer: open http://127.0.0.1:${server.address().port}/`);
    if (samplePath) console.log(`sample recording: ${samplePath}`);
  });
  const stop = () => {
    server.closeAllConnections();
    server.close(() => process.exit(0));
    setTimeout(() => process.exit(0), 3000).unref();
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

module.exports = { createViewerServer, parseArguments, main };

if (require.main === module) {
  main(process.argv.slice(2)).catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
