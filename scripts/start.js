'use strict';
// The main job: builds what is missing, then serves the event-camera viewer.
//   npm start [-- --port N]
require('./ensure_dependencies').ensureDependencies();
require('./build').build();
require('../viewer/server')
  .main(process.argv.slice(2))
  .catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
