// Whether the process is ending while the module's records are destroyed.
//
// On Windows, a process that exits without tearing down (process.exit())
// has had every other thread killed by the time a DLL's static objects are
// destroyed: joining a thread or taking a mutex that a killed thread held
// would then hang the exit. The records check this and abandon their
// threads instead. Elsewhere the records are destroyed while the threads
// still run, and are brought to rest normally.
#pragma once

namespace quorvel_native {

bool processIsTerminating();

}  // namespace quorvel_native
