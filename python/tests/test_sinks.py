"""Sinks written in Python."""

import quorvel


class Recorder(quorvel.Sink):
    def __init__(self):
        self.heard = []

    def NotifyVariableChanging(self, variable):
        self.heard.append(("changing", variable.TaggedName, variable.Value))

    def OnFinalRelease(self, variable):
        self.heard.append(("final", variable.TaggedName))


def test_a_sink_hears_a_write_and_a_string_variables_final_release():
    sink = Recorder()
    number = quorvel.Dispatch("Quorvel.BoundNumericVariable")
    number.TaggedName = "FLOW"
    number.SetNotificationInterface(sink)
    number.Value = 3.0
    text = quorvel.Dispatch("Quorvel.BoundStringVariable")
    text.TaggedName = "LABEL"
    text.SetNotificationInterface(sink)
    text.Value = "no notification for texts"
    del text
    assert sink.heard == [("changing", "FLOW", 3.0), ("final", "LABEL")]


def test_a_sink_lives_while_the_component_holds_it():
    heard = []

    class Counting(quorvel.Sink):
        def NotifyVariableChanging(self, variable):
            heard.append(variable.Value)

        def OnFinalRelease(self, variable):
            pass

    number = quorvel.Dispatch("Quorvel.BoundNumericVariable")
    number.SetNotificationInterface(Counting())  # Python keeps no reference of its own
    number.Value = 1.0
    number.Value = 2.0
    assert heard == [1.0, 2.0]


def test_a_sink_that_raises_is_reported_and_the_call_goes_on(capsys):
    class Broken(quorvel.Sink):
        def NotifyVariableChanging(self, variable):
            raise ValueError("the sink broke")

        def OnFinalRelease(self, variable):
            pass

    after = Recorder()
    number = quorvel.Dispatch("Quorvel.BoundNumericVariable")
    number.SetNotificationInterface(Broken())
    number.SetNotificationInterface(after)
    import sys
    reported = []
    previous, sys.unraisablehook = sys.unraisablehook, reported.append
    try:
        number.Value = 5.0
    finally:
        sys.unraisablehook = previous
    assert number.Value == 5.0
    assert len(reported) == 1 and isinstance(reported[0].exc_value, ValueError)
    assert "NotifyVariableChanging" in reported[0].err_msg
    assert after.heard == [("changing", "", 5.0)], "the sinks after it are still called"
