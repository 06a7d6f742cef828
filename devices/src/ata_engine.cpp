#include "devices/ata_engine.h"

std::unique_ptr<CPortPath> OpenPortAccess(CYRTOptions* /*options*/, bool /*sourceDisk*/, int /*index*/) {
    return nullptr;
}
