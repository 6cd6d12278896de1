// The setup program's one application object, constructed with the other globals
// before the class library's main routine runs.
#include "KelvoryDrovikSetup.h"

CKelvoryDrovikSetupApp theApp;
