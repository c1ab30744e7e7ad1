// Marks a function as part of libmib.so.0's interface; everything else stays hidden.
#pragma once
#define MIB_PUBLIC __attribute__((visibility("default")))
