/*
 * Defines the single shared RecorderStateRecord, its fields starting at their defaults.
 */
#include "app/RecorderState.h"

RecorderStateRecord RecorderState;
