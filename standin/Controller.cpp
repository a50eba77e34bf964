/*
 * Records each call the plugin makes as an Event in a journal and hands it to one optional
 * listener. Alarms and history are saved in the HistoryStore. EvaluateRules keeps each rule's last
 * state per device, keyed by (id, seq), and saves an alarm record only when that state changes.
 * Work items run inline, or on one worker thread that HoldWork pauses and Drain waits out. mutex_
 * guards the journal, the listener and the rule states; workMutex_ guards the queue and its flags.
 */
#include "Controller.h"

#include <cstdio>

#include "Clock.h"
#include "Contain.h"

namespace zel {

Controller::Controller(Work work, std::shared_ptr<HistoryStore> history)
    : history_(std::move(history)), work_(work) {
  // A restart does not raise again what the history shows active, nor clear what it shows
  // cleared.
  for (const AlarmRecord& a : history_->LastAlarms())
    ruleState_[a.device][{a.ruleId, a.seq}] = a.raised;
  // The worker starts last, once every member it reads has been set.
  if (work_ == Work::Thread) worker_ = std::thread([this] { WorkerLoop(); });
}

Controller::~Controller() {
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(workMutex_);
      // Clearing the hold lets a held worker wake. With stop_ set it still runs the queued items,
      // since WorkerLoop returns only when the queue is empty.
      hold_ = false;
      stop_ = true;
    }
    workCv_.notify_all();
    worker_.join();
  }
}

void Controller::Add(Event event) {
  std::function<void(const Event&)> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.push_back(event);
    // The listener is copied under the lock and called outside it, so it may call back into the
    // controller without deadlocking on mutex_.
    listener = listener_;
  }
  if (listener) listener(event);
}

void Controller::Log(unsigned int device, const std::string& line) {
  Event e{Event::Kind::Log};
  e.device = device;
  e.text = line;
  Add(std::move(e));
}

void Controller::Publish(unsigned int device, int dataType, const unsigned char* image,
                         unsigned int len) {
  Event e{Event::Kind::Publish};
  e.device = device;
  e.dataType = dataType;
  e.bytes.assign(image, image + len);
  Add(std::move(e));
}

bool Controller::EvaluateRules(unsigned int device, const std::vector<rule_value>& rules) {
  Event batch{Event::Kind::Rules};
  batch.device = device;
  batch.rules = rules;
  Add(std::move(batch));

  bool anyActive = false;
  for (const rule_value& r : rules) {
    const bool active = r.active != 0;
    anyActive = anyActive || active;
    bool changed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // operator[] inserts false for a rule seen for the first time.
      bool& last = ruleState_[device][{r.id, r.seq}];  // a new rule counts as inactive
      changed = last != active;
      last = active;
    }
    // A rule active in two calls in a row saves nothing. Active then inactive saves one record
    // with raised false.
    if (changed) {
      AlarmRecord saved;
      saved.device = device;
      saved.ruleId = r.id;
      saved.seq = r.seq;
      saved.code = r.code;
      saved.name = r.name;
      saved.text = r.text;
      saved.level = r.level;
      saved.raised = active;
      saved.time = HistoryTime(HostClock::Read());
      history_->AppendAlarm(saved);
      Event e{Event::Kind::Alarm};
      e.device = device;
      e.id = r.id;
      e.seq = r.seq;
      e.text = r.text;
      e.raised = active;
      Add(std::move(e));
    }
  }
  // True when any rule in this batch is active, whether or not it changed.
  return anyActive;
}

void Controller::SaveHistory(unsigned int device, const unsigned char* image, unsigned int len) {
  std::vector<unsigned char> bytes(image, image + len);
  history_->Append(device, HostClock::Read(), bytes);
  Event e{Event::Kind::History};
  e.device = device;
  e.bytes = std::move(bytes);
  Add(std::move(e));
}

// The devices' items stop their own device when they throw (ZelVDevice::CheckThresholdWork);
// anything else that throws here is logged, and the worker goes on with the next item.
void Controller::RunItem(const std::function<void()>& item) {
  try {
    item();
  } catch (...) {
    std::fprintf(stderr, "zelhost: a work item threw: %s\n",
                 ExceptionText(std::current_exception()).c_str());
  }
}

void Controller::RunWork(std::function<void()> item) {
  if (work_ == Work::Inline) {
    // Inline work runs at once on the caller's thread; a throw is logged there.
    RunItem(item);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(workMutex_);
    queue_.push_back(std::move(item));
  }
  workCv_.notify_all();
}

void Controller::Request(unsigned int device, unsigned char cid1, unsigned char cid2,
                         const unsigned char* info, unsigned int len) {
  Event e{Event::Kind::Request};
  e.device = device;
  e.cid1 = cid1;
  e.cid2 = cid2;
  if (info != nullptr) e.bytes.assign(info, info + len);
  Add(std::move(e));
}

void Controller::DeviceReset(unsigned int device) {
  Event e{Event::Kind::Reset};
  e.device = device;
  Add(std::move(e));
}

void Controller::WorkerLoop() {
  std::unique_lock<std::mutex> lock(workMutex_);
  for (;;) {
    // Wakes to stop, or for an item when work is not held.
    workCv_.wait(lock, [this] { return stop_ || (!hold_ && !queue_.empty()); });
    // A held or empty queue leads to a return only once stop_ is set.
    if (queue_.empty() || hold_) {
      if (stop_) return;
      continue;
    }
    std::function<void()> item = std::move(queue_.front());
    queue_.pop_front();
    // busy_ lets Drain wait for an item already taken off the queue.
    busy_ = true;
    lock.unlock();
    RunItem(item);
    lock.lock();
    busy_ = false;
    // Wakes Drain, which waits for an empty queue with no item running.
    workCv_.notify_all();
  }
}

void Controller::Drain() {
  // Inline work never queues, so there is nothing to wait for.
  if (work_ == Work::Inline) return;
  std::unique_lock<std::mutex> lock(workMutex_);
  // The hold is cleared first; otherwise a held queue would never empty and the wait would not
  // end.
  hold_ = false;
  workCv_.notify_all();
  workCv_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Controller::HoldWork(bool hold) {
  {
    std::lock_guard<std::mutex> lock(workMutex_);
    hold_ = hold;
  }
  workCv_.notify_all();
}

std::vector<Event> Controller::Journal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers can read it while events keep arriving.
  return journal_;
}

std::vector<Event> Controller::Journal(Event::Kind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> out;
  for (const Event& e : journal_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

void Controller::ClearJournal() {
  std::lock_guard<std::mutex> lock(mutex_);
  journal_.clear();
}

void Controller::SetListener(std::function<void(const Event&)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace zel
