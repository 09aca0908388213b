// What the whole run leaves: the driver's pool buffers and the record
// copies it was given are all released, and no member of a platform
// interface was called that the driver has no business calling.
#include "service_trace.h"
#include "stages.h"
#include "wrong_member.h"

void CheckBalance(RunContext&) {
  Check pool("pool-balance");
  trace::PoolBalance p = trace::Pool();
  Line info;
  Info(info, "pool")
      .Str("driver allocations ")
      .Dec(p.Allocated)
      .Str(", released ")
      .Dec(p.FreedOwn)
      .Str("; record copies handed out ")
      .Dec(p.HandedOut)
      .Str(", released ")
      .Dec(p.FreedHandedOut)
      .Str("; other releases ")
      .Dec(p.UnknownFrees);
  info.Emit();
  if (trace::Overflowed()) pool.Fail().Str("the call record overflowed");
  if (p.Allocated != p.FreedOwn) pool.Fail().Dec(p.Allocated - p.FreedOwn).Str(" driver buffers still allocated");
  if (p.HandedOut != p.FreedHandedOut)
    pool.Fail().Dec(p.HandedOut - p.FreedHandedOut).Str(" record copies not released");
  if (p.UnknownFrees != 0) pool.Fail().Dec(p.UnknownFrees).Str(" releases of buffers the driver did not hold");
  pool.Finish();

  Check members("platform-members");
  if (wrong_member::Count() != 0)
    members.Fail()
        .Dec(wrong_member::Count())
        .Str(" calls of reserved members; first: interface ")
        .Dec(wrong_member::First() / 16)
        .Str(" member ")
        .Dec(wrong_member::First() % 16);
  members.Finish();
}
