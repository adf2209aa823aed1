/* A stand-in for the vendor's Oodle library, built only for the tests.
   Its "compressed" blocks are: 'F' and a fill byte (the output is filled with it),
   'S' (returns one byte less than asked), anything else fails (returns 0). */
#include <stdint.h>
#include <string.h>

#ifndef FAKE_OODLE_NO_ENTRY
intptr_t OodleLZ_Decompress(const void* comp, intptr_t comp_len, void* raw, intptr_t raw_len, int fuzz_safe,
                            int check_crc, int verbosity, void* dec_buf_base, intptr_t dec_buf_size, void* callback,
                            void* callback_user_data, void* decoder_memory, intptr_t decoder_memory_size,
                            int thread_phase) {
    const unsigned char* src = (const unsigned char*)comp;
    if (fuzz_safe != 1 || check_crc != 0 || verbosity != 0 || dec_buf_base || dec_buf_size || callback ||
        callback_user_data || decoder_memory || decoder_memory_size || thread_phase != 3)
        return 0;
    if (comp_len >= 2 && src[0] == 'F') {
        memset(raw, src[1], (size_t)raw_len);
        return raw_len;
    }
    if (comp_len >= 1 && src[0] == 'S') return raw_len - 1;
    return 0;
}
#else
int NotTheDecoder(void) { return 0; }
#endif
