#include "link/frame_trace.h"
