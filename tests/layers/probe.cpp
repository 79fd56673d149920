// Compiled by tests/layers/CMakeLists.txt with the include root of one layer, to show
// whether that layer can include a header of another. PROBE_HEADER names the header.
#include PROBE_HEADER

int brindlowLayerProbe() { return 0; }
