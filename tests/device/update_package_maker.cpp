/*
 * Writes a python script to the scratch folder and runs it on the host to pack an archive; md5sum,
 * run the same way, gives a file's digest.
 */
#include "device/update_package_maker.h"

#include <fstream>

#include "support/host_run.h"

bool MakeUpdatePackage(const std::string& hostPath, const std::string& members, const std::string& scratchDir) {
  const std::string script = scratchDir + "/mkpkg.py";
  // The temporary stream closes when this statement ends, so the script is complete on disk before
  // python opens it.
  std::ofstream(script) << "import io,sys,tarfile\n"
                           "t=tarfile.open(sys.argv[1],'w:gz')\n"
                           "def add(n,data=b'x',link=None,kind=tarfile.REGTYPE):\n"
                           "  i=tarfile.TarInfo(n); i.type=kind; i.size=0 if link else len(data)\n"
                           "  if link: i.linkname=link\n"
                           "  t.addfile(i,None if link else io.BytesIO(data))\n"
                           "add('update/version',b'version=v3.4.0.0\\ndate=2024-05-01\\n')\n"
                        << members << "t.close()\n";
  return HostRun({"python3", script, hostPath}) == 0;
}

std::string Md5sumOf(const std::string& hostPath) {
  std::string out;
  HostRun({"md5sum", hostPath}, &out);
  // The digest's 32 hex digits come first in the output, before the file name.
  return out.substr(0, 32);
}
