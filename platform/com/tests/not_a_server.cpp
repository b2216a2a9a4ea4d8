// A loadable module without the server exports.
extern "C" __attribute__((visibility("default"))) int ZelNotAServer() { return 1; }
