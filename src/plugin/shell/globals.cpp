/*
 * Gives storage to the state the plug-in shares; pointers and callbacks start null, so a null test
 * shows what is not yet set.
 */
#include "shell/globals.h"

unsigned char* Engine = nullptr;
unsigned char* _setup = nullptr;
unsigned char* MainPlanner = nullptr;
unsigned char* MachView = nullptr;
char* ProfileName = nullptr;
int32_t menuStart = 0;
MyDeviceClass* MyDevice = nullptr;

GetMenuRangeFn GetMenuRange = nullptr;
DoButtonFn DoButton = nullptr;
SetDROFn SetDRO = nullptr;
GetDROFn GetDRO = nullptr;
GetLEDFn GetLED = nullptr;
SetLEDFn SetLED = nullptr;
CodeFn Code = nullptr;
