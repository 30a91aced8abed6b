/*
 * Defines the two static pointers of MG, both null at start.
 */
#include "settings/config.h"

XYZDemoConfig* MG::xyzDemoConfig = nullptr;
XYZDemoDialog* MG::xyzDemoDialog = nullptr;
