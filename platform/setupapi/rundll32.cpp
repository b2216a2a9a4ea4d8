// The system's "run a library's entry point" program. It knows the one
// library entry this platform provides: setupapi,InstallHinfSection.
#include "platform/setupapi/install.h"
#include "platform/shell/process.h"

int main(int argc, char** argv) { return zel::RunDllCommand(zel::CommandLineTail(argc, argv)); }
