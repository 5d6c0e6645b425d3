// Start-up initialiser of the storage side.
#include "storage/stor_entry.h"

#include "storage/diska.h"
#include "sysm/sysm_peers.h"

u32 STOR_ModuleInit() {
  // System management asks the disk agent whether the card is mounted.
  SYSM_Peers().pfDiskCheckMount = DISKA_CheckDiskMount;
  return 0;
}
