/*
 * Keeps one flag per thread; a scope object sets it and restores the earlier value, so scopes
 * nest.
 */
#include "platform/media/ThreadLoops.h"

namespace morvane::media {

namespace {
thread_local bool t_loopsStay = false;
}

bool loopsStayOnThisThread() { return t_loopsStay; }

LoopsOnThisThread::LoopsOnThisThread() : m_before(t_loopsStay) { t_loopsStay = true; }

LoopsOnThisThread::~LoopsOnThisThread() { t_loopsStay = m_before; }

}  // namespace morvane::media
