// Built when the lock annotations are checked: it must fail to build, or the check would
// pass whatever the code does (annotations compiled away, analysis off).
#include "base/thread_annotations.h"

namespace {

korvo::base::Mutex mu;
int guarded GUARDED_BY(mu) = 0;

}  // namespace

int main() { return guarded; }  // read without holding mu
