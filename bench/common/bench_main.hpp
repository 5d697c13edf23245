#pragma once
// Every benchmark program measures our code against a peer in the same run.
// Name the pair "<case>/ours" and "<case>/peer=<peer name>"; after the run the
// program prints one line per case:
//
//   <case>: <ratio>
//
// where ratio = peer time / our time (above 1: ours is faster).

#include <benchmark/benchmark.h>
