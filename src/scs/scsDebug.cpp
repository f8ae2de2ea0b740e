/*
 * Defines the one debug record that all the trace groups of the sensor services share.
 */
#include "scs/scsDebug.h"

constinit DbgInfo_t gScsDbg;
