// The few C library functions the compiler emits calls to (structure copies, zeroing, the pool
// helpers). The image links no runtime library; the host build takes these from its C library.
// This unit is built with -ffreestanding, which keeps the compiler from turning these loops
// back into calls to themselves.
//
// On x86-64 the string instructions copy and fill a byte at a time in hardware: a few bytes of
// code each. Elsewhere plain byte loops do: the copies and fills are of records and pool
// buffers, a few hundred bytes at most.
#include <stddef.h>

extern "C" {

void *memmove(void *Destination, const void *Source, size_t Length) {
  unsigned char *To = static_cast<unsigned char *>(Destination);
  const unsigned char *From = static_cast<const unsigned char *>(Source);
#if defined(__x86_64__)
  void *Result = Destination;
  if (To > From) {
    // The destination may overlap the end of the source: copy from the last byte down, and
    // leave the direction flag clear again, as the calling convention requires.
    __asm__ volatile(
        "lea -1(%%rdi,%%rcx), %%rdi\n\t"
        "lea -1(%%rsi,%%rcx), %%rsi\n\t"
        "std\n\t"
        "rep movsb\n\t"
        "cld"
        : "+D"(To), "+S"(From), "+c"(Length)
        :
        : "memory");
  } else {
    __asm__ volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  }
  return Result;
#else
  if (To > From) {
    // The destination may overlap the end of the source: copy from the last byte down.
    while (Length > 0) {
      Length--;
      To[Length] = From[Length];
    }
  } else {
    for (size_t Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  }
  return Destination;
#endif
}

void *memcpy(void *Destination, const void *Source, size_t Length) {
  return memmove(Destination, Source, Length);
}

void *memset(void *Buffer, int Value, size_t Length) {
#if defined(__x86_64__)
  void *Result = Buffer;
  __asm__ volatile("rep stosb" : "+D"(Buffer), "+c"(Length) : "a"(Value) : "memory");
  return Result;
#else
  unsigned char *To = static_cast<unsigned char *>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = static_cast<unsigned char>(Value);
  }
  return Buffer;
#endif
}

int memcmp(const void *Left, const void *Right, size_t Length) {
  const unsigned char *A = static_cast<const unsigned char *>(Left);
  const unsigned char *B = static_cast<const unsigned char *>(Right);
  for (size_t Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
