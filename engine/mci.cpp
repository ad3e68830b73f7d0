// MCI devices are not wired up yet: every request answers that no driver is
// available, so the open sequence reports that it cannot play such media.
#include "engine/mci.h"

MciDevice mciDevice;

uint32_t openMciElement(const char *) { return MCIERR_EXTENSION_NOT_FOUND; }
uint32_t openCdAudio() { return MCIERR_CANNOT_LOAD_DRIVER; }
uint32_t stopMciDevice() { return 0; }
uint32_t closeMciDevice() { return 0; }
uint32_t playMciRange(uint32_t, uint32_t) { return MCIERR_UNSUPPORTED_FUNCTION; }
uint32_t playMciTo(uint32_t) { return MCIERR_UNSUPPORTED_FUNCTION; }
uint32_t queryMciStatus(uint32_t, uint32_t *) { return MCIERR_UNSUPPORTED_FUNCTION; }
uint32_t queryMciDevCaps(uint32_t, uint32_t *) { return MCIERR_UNSUPPORTED_FUNCTION; }
uint32_t setMciTimeFormatMs() { return MCIERR_UNSUPPORTED_FUNCTION; }
uint32_t seekMciIfPositional(uint32_t, bool) { return 0; }
