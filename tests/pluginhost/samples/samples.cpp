// One translation unit per sample library; the headers carry the classes.
#ifdef SAMPLE_PROGRESS
#include "ornprogresssample.h"
#else
#include "orncansample.h"
#endif
