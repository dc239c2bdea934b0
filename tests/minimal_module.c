/* A module with nothing in it but an entry point of the same name, built the
   compiler's default way, start-up code and all: what the reload test and the
   load benchmark hold BrisACodec.qca against. It answers failure and writes
   nothing. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
unsigned QGetCodecIterator(void** out, void* provider, void* hostContext) {
  (void)out;
  (void)provider;
  (void)hostContext;
  return 0x80004005u;
}
