// A library that the probe module imports: where the loader finds it shows which folders it searched.
extern "C" __declspec(dllexport) int __cdecl ProbeDependencyValue() { return 17; }
