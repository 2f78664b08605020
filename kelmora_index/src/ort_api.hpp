/*
 * Describes the slice of the ONNX Runtime C interface used here: opaque handles, constants, table
 * positions and a function pointer type for each call shape. Control runs from a GetApiBaseFn to
 * an ApiBase, from its GetApi to the table, and from there through Api::get, which pairs a Slot
 * with a pointer type. Entries that return Status* report success as null; a non-null status
 * belongs to the caller and goes back through ReleaseStatus.
 */
#pragma once

// The part of the ONNX Runtime C API that the embedder calls, declared from the
// runtime's public C API documentation. The library hands out one table of function
// pointers (OrtApi); we address the entries we use by their documented position, so
// nothing here depends on the runtime's own headers.

#include <cstddef>
#include <cstdint>

namespace kelmora_index::ort {

// These types stay incomplete, so code can hold only pointers to them; the runtime creates the
// objects, and delete must not be used on them.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct MemoryInfo;
struct Value;
struct RunOptions;
struct TensorTypeAndShapeInfo;
struct Allocator;

// The field order is the binary layout shared with the library, so swapping or inserting a member
// would call the wrong function.
struct ApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
using GetApiBaseFn = const ApiBase* (*)();

// GetApi returns null when the loaded library does not support the requested version, and the Api
// constructor does not test for that.
inline constexpr std::uint32_t kApiVersion = 20;  // ONNX Runtime 1.20

// Enumerations passed by value.
inline constexpr int kLoggingLevelError = 3;
inline constexpr int kGraphOptimizationAll = 99;
inline constexpr int kArenaAllocator = 1;
inline constexpr int kMemTypeDefault = 0;
inline constexpr int kElementFloat = 1;
// Tensor sizes are passed in bytes, not elements: an int64 tensor of shape 2 by 3 takes 48 bytes.
inline constexpr int kElementInt64 = 7;

// Positions of the entries in the OrtApi table.
enum Slot : std::size_t {
  CreateStatus = 0,
  GetErrorCode = 1,
  GetErrorMessage = 2,
  CreateEnv = 3,
  CreateSession = 7,
  Run = 9,
  CreateSessionOptions = 10,
  SetSessionGraphOptimizationLevel = 23,
  SetIntraOpNumThreads = 24,
  SessionGetInputCount = 30,
  SessionGetOutputCount = 31,
  // The name comes from the allocator passed to the call and must be given back through
  // AllocatorFree with that same allocator.
  SessionGetInputName = 36,
  SessionGetOutputName = 37,
  // The tensor borrows the caller's buffer without copying it, so the buffer must outlive the
  // value.
  CreateTensorWithDataAsOrtValue = 49,
  GetTensorMutableData = 51,
  GetDimensionsCount = 61,
  GetDimensions = 62,
  GetTensorTypeAndShape = 65,
  CreateCpuMemoryInfo = 69,
  AllocatorFree = 76,
  GetAllocatorWithDefaultOptions = 78,
  ReleaseEnv = 92,
  ReleaseStatus = 93,
  ReleaseMemoryInfo = 94,
  ReleaseSession = 95,
  ReleaseValue = 96,
  ReleaseTensorTypeAndShapeInfo = 99,
  ReleaseSessionOptions = 100,
};

using CreateStatusFn = Status* (*)(int code, const char* msg);
using GetErrorCodeFn = int (*)(const Status*);
using GetErrorMessageFn = const char* (*)(const Status*);
using CreateEnvFn = Status* (*)(int level, const char* logid, Env** out);
using CreateSessionFn = Status* (*)(const Env*, const char* model_path, const SessionOptions*,
                                    Session** out);
using RunFn = Status* (*)(Session*, const RunOptions*, const char* const* input_names,
                          const Value* const* inputs, std::size_t input_count,
                          const char* const* output_names, std::size_t output_count,
                          Value** outputs);
using CreateSessionOptionsFn = Status* (*)(SessionOptions** out);
using SetGraphOptimizationLevelFn = Status* (*)(SessionOptions*, int level);
using SetIntraOpNumThreadsFn = Status* (*)(SessionOptions*, int threads);
using SessionGetCountFn = Status* (*)(const Session*, std::size_t* out);
using SessionGetNameFn = Status* (*)(const Session*, std::size_t index, Allocator*, char** out);
using CreateTensorWithDataFn = Status* (*)(const MemoryInfo*, void* data, std::size_t bytes,
                                           const std::int64_t* shape, std::size_t shape_len,
                                           int element_type, Value** out);
using GetTensorMutableDataFn = Status* (*)(Value*, void** out);
using GetDimensionsCountFn = Status* (*)(const TensorTypeAndShapeInfo*, std::size_t* out);
using GetDimensionsFn = Status* (*)(const TensorTypeAndShapeInfo*, std::int64_t* dims,
                                    std::size_t count);
using GetTensorTypeAndShapeFn = Status* (*)(const Value*, TensorTypeAndShapeInfo** out);
using CreateCpuMemoryInfoFn = Status* (*)(int allocator_type, int mem_type, MemoryInfo** out);
using AllocatorFreeFn = Status* (*)(Allocator*, void* p);
using GetAllocatorWithDefaultOptionsFn = Status* (*)(Allocator** out);
template <typename T>
using ReleaseFn = void (*)(T*);

// The table as handed out by GetApi.
class Api {
 public:
  explicit Api(const void* table) : slots_(static_cast<void* const*>(table)) {}
  template <typename Fn>
  Fn get(Slot slot) const {
    // Nothing checks that Fn fits the slot: get<RunFn>(Run) reads entry 9 as a RunFn, and a
    // mismatched pair compiles but is undefined behaviour once called.
    return reinterpret_cast<Fn>(slots_[slot]);
  }

 private:
  void* const* slots_;
};

}  // namespace kelmora_index::ort
