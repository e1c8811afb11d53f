// Stands in for the runtime library of a host that embeds Node.js: only its
// name, libnode.dll, matters to the binding tests, which load it and look for
// it by that name. Nothing in it is called.
extern "C" __declspec(dllexport) int quorvelLibnodeStandIn() { return 1; }
