// A module that imports the probe dependency: it loads only where the loader finds the dependency.
extern "C" __declspec(dllimport) int __cdecl ProbeDependencyValue();
extern "C" __declspec(dllexport) int __cdecl ProbeValue() { return ProbeDependencyValue() + 1; }
