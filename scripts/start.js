'use strict';
// The main job: the viewer. Until the viewer lands this builds the addon and
// says what `npm start` will do.
require('./ensure_dependencies').ensureDependencies();
require('./build').build();
console.log('quorvel-native is built. `npm start` will serve the event-camera viewer on http://127.0.0.1:8080/.');
