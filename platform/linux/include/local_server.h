// Off Windows there is no registry of local servers: a program that serves classes links in
// this one function, and CoCreateInstance asks it for the objects of every class.
#pragma once

#include <objbase.h>

// Makes an object of class `clsid` and hands back its `iid` interface with one reference, or
// fails with REGDB_E_CLASSNOTREG when the program serves no such class.
HRESULT CreateLocalServerObject(REFCLSID clsid, REFIID iid, void** object);
