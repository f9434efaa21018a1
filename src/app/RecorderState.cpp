#include "RecorderState.h"

RecorderStateRecord RecorderState;
