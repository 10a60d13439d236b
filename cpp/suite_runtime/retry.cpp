// End of the run: the Salesforce shutdown, then the re-runs of the scenarios that failed, with
// their console report, then the end-of-run integrations. A re-run only tells the console
// whether a scenario passes on a second try; behave's results and the registered list stay as
// they were. A re-run runs the scenario as it was written (its Background steps, its tables and
// doc strings), under the resource locks its tags name, on a page with its `mobile` viewport, and
// with what a scenario finds on the run context at its start (soft assertions included).
#include <functional>
#include <string>
#include <utility>

#include "common/scenario_locks.hpp"
#include "suite_runtime/lifecycle.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vx::sr {
namespace {

// A std::string rather than a char pointer, so that "\n" + kRuler and kRuler + "\n" concatenate.
const std::string kRuler(60, '=');
// A re-run needs the browser, and after an interrupt the user wants the run to end.
const char *const kSkippedAfterInterrupt = "REINTENTOS omitidos: la ejecución fue interrumpida";

// Runs body, then cleanup: also when body raises (any exception, interrupts included), after
// which the exception goes on. Like Python's try/finally.
template <typename Body, typename Cleanup>
void with_cleanup(Body &&body, Cleanup &&cleanup) {
    try {
        body();
    } catch (py::error_already_set &) {
        cleanup();
        throw;
    } catch (py::builtin_exception &) {
        // pybind11's C++ exception types, such as py::value_error, do not derive from
        // error_already_set, so they need a handler of their own for the cleanup to run.
        cleanup();
        throw;
    }
    // Kept outside the try block: if cleanup itself raises after a successful body, it is not run
    // a second time.
    cleanup();
}

void set_none(py::handle obj, std::initializer_list<const char *> names) {
    for (const char *name : names) py::setattr(obj, name, py::none());
}

// A failing close() ends as a debug line, if the context has a logger, and the names are set to
// None either way. An exception that guarded lets through still finds them cleared, because
// with_cleanup wraps the whole call.
void close_salesforce(py::object context) {
    py::object salesforce = get(context, "salesforce", py::none());
    if (holds(salesforce)) {
        with_cleanup(
            [&] {
                guarded([&] { salesforce.attr("close")(); },
                        [&](py::str msg, const py::object &) {
                            if (has(context, "logger"))
                                context.attr("logger").attr("debug")("Error cerrando Salesforce: %s", msg);
                        });
            },
            [&] { set_none(context, {"ssf", "salesforce_api", "salesforce_config", "salesforce"}); });
    }
    // These are reset even when the context held no Salesforce object.
    set_none(context, {"salesforce_role", "salesforce_profile", "salesforce_login_result"});
}

// Converts as Python's str() does; adding a number directly to a py::str would raise TypeError.
py::str num(py::handle n) { return py::str(n); }

// Runs body; the KeyboardInterrupt that an interrupt during it ends a guard with stops it there,
// so that the end of the run still reports. Any other error goes on.
void until_interrupted(const std::function<void()> &body) {
    try {
        body();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyboardInterrupt) || !interrupted()) throw;
    }
}

// One round of re-runs over `working`; returns the entries that failed again, in order.
py::list run_attempt(py::object context, py::list working, py::handle attempt, py::handle limit) {
    say(py::str("\nReintento ") + num(attempt) + py::str("/") + num(limit) + py::str("..."));
    say(py::str("   Escenarios a reintentar: ") + num(py::int_(py::len(working))));
    py::list still_failing;
    for (py::handle entry : working) {
        if (interrupted()) break;
        py::object name = entry[py::str("name")];
        py::object scenario_obj = entry.attr("get")("scenario_obj", py::none());
        say(py::str("\n   Reintentando: ") + py::str(name));
        guarded(
            [&] {
                if (holds(bound("_execute_retry")(context, scenario_obj, py::none()))) {
                    say(py::str("   OK: Pasó en reintento ") + num(attempt));
                } else {
                    still_failing.append(entry);
                    say("   ERROR: Sigue fallando");
                }
            },
            [&](py::str msg, const py::object &) {
                still_failing.append(entry);
                say(py::str("   AVISO: Error: ") + msg);
            });
    }
    return still_failing;
}

void retry_pass(py::object context, py::object registered, py::int_ limit) {
    say("\n" + kRuler);
    say(py::str("REINTENTOS: ") + num(py::int_(py::len(registered))) +
        py::str(" escenario(s) fallido(s) detectado(s)"));
    say(py::str("   Máximo reintentos configurados: ") + num(limit));
    say(kRuler);

    py::object working = registered;
    until_interrupted([&] {
        bound("_ensure_browser_for_retry")(context);
        for (py::int_ attempt(1); holds(working) && attempt <= limit;
             attempt = py::int_(attempt + py::int_(1))) {
            py::list still_failing = run_attempt(context, working, attempt, limit);
            if (interrupted()) return;
            working = still_failing;
            if (py::len(still_failing) == 0) {
                say(py::str("\nOK: ¡Todos los escenarios pasaron en el reintento ") + num(attempt) +
                    py::str("!"));
                break;
            }
        }
    });
    if (interrupted()) {
        // Interrupted during the pass: no summary and no page close, only the end of the block.
        say(kSkippedAfterInterrupt);
        say(kRuler + "\n");
        return;
    }

    if (holds(working)) {
        say(py::str("\nERROR: ") + num(py::int_(py::len(working))) +
            py::str(" escenario(s) siguen fallando después de ") + num(limit) + py::str(" reintento(s):"));
        for (py::handle entry : working) say(py::str("   - ") + py::str(entry[py::str("name")]));
    }

    quietly([&] {
        if (has(context, "page") && holds(context.attr("page"))) {
            py::object page = context.attr("page");
            within_bound("cierre de la página", page, [&] { page.attr("close")(); });
            py::setattr(context, "page", py::none());
        }
    });
    say(kRuler + "\n");
}

void auto_after_all(py::object context) {
    close_salesforce(context);

    bool retry_enabled = env_flag("RETRY_FAILED_SCENARIOS", "false");
    // int() of the text as it stands: a malformed value stops here, before any retry or report.
    py::int_ limit = py::module_::import("builtins").attr("int")(env_get("MAX_SCENARIO_RETRIES", "1"));

    py::object registered = get(context, "_failed_scenarios_for_retry", py::list());
    if (retry_enabled && holds(registered)) {
        if (interrupted())
            say(kSkippedAfterInterrupt);
        else
            retry_pass(context, registered, limit);
    }

    bound("_auto_after_all_integrations")(context);
}

// Restores the browser first, then the page. A failure only prints a notice: the pass goes on, and
// prepare_page tries again to get a page for each scenario.
void ensure_browser_for_retry(py::object context) {
    guarded(
        [&] {
            if (!(has(context, "framework_config") && holds(context.attr("framework_config")))) return;
            py::object config = context.attr("framework_config");
            if (!holds(config.attr("browser"))) {
                config.attr("setup_playwright")();
                say("   Browser reinicializado para reintentos");
            }
            // An existing page is kept without testing it; prepare_page finds out whether it still
            // responds.
            if (!has(context, "page") || !holds(context.attr("page")))
                py::setattr(context, "page", config.attr("create_page")());
        },
        [](py::str msg, const py::object &) {
            say(py::str("   AVISO: Error preparando browser para reintento: ") + msg);
        });
}

py::object new_page(py::handle context) { return context.attr("framework_config").attr("create_page")(); }

// The page the re-run uses, reset to about:blank; replaced only when the reset fails.
bool prepare_page(py::object context) {
    return guarded(
        [&] {
            if (has(context, "page") && holds(context.attr("page"))) {
                py::object page = context.attr("page");
                bool reset = quietly([&] {
                    within_bound("reinicio de la página", page, [&] { page.attr("goto")("about:blank"); });
                });
                if (!reset) {
                    quietly(
                        [&] { within_bound("cierre de la página", page, [&] { page.attr("close")(); }); });
                    py::setattr(context, "page", new_page(context));
                }
            } else {
                py::setattr(context, "page", new_page(context));
            }
        },
        [](py::str msg, const py::object &) {
            say(py::str("      AVISO: Error preparando página: ") + msg);
        });
}

// Counts characters, not bytes, so accented letters are not split: a text of 250 keeps its first
// 100, a shorter one is unchanged.
py::str cut(py::str text) { return text[py::slice(0, 100, 1)]; }

// The text that behave's execute_steps parses back into the scenario's steps. Each step is one line,
// "<keyword> <name>", the continuation keywords (And, But) as they were written, followed by its
// table and its doc string in Gherkin form. behave gives an outline's scenario with the row's
// values already in its steps, and the Background steps (the feature's, then its rule's) as the
// scenario's background_steps, which run first as they did the first time.
class ReplayText {
public:
    void add_steps(py::handle steps) {
        for (py::handle step : steps) add_step(step);
    }
    py::str text() const { return py::str("").attr("join")(parts_); }

private:
    void add(py::handle piece) { parts_.append(piece); }
    void add(const char *piece) { parts_.append(py::str(piece)); }

    void add_step(py::handle step) {
        add(step.attr("keyword").attr("strip")());
        add(" ");
        add(py::str(step.attr("name")));
        add("\n");
        py::object table = get(step, "table");
        if (!table.is_none()) {
            add_row(table.attr("headings"));
            for (py::handle row : table.attr("rows")) add_row(row.attr("cells"));
        }
        py::object doc = get(step, "text");
        if (!doc.is_none()) add_doc_string(py::str(doc));
    }

    // "  | a | b |". behave's parser reads "\|" as a "|" of the cell (and a "\" before it as
    // itself), and strips the blanks around each cell, as it did when it read the feature file.
    void add_row(py::handle cells) {
        py::list escaped;
        for (py::handle cell : cells) escaped.append(py::str(cell).attr("replace")("|", "\\|"));
        add("  | ");
        add(py::str(" | ").attr("join")(escaped));
        add(" |\n");
    }

    // The doc string between two lines of triple quotes, each line from its first column: behave
    // cuts from every line of a doc string as many characters as its opening quotes are indented
    // (after a table it counts them as not indented at all), so with no indent every line is kept
    // whole. behave ends a doc string at the first line that begins, after blanks, with its opening
    // quotes, and unescapes nothing inside: a text with such a line of """ goes between '''
    // instead. An outline's values can give a doc string lines that begin with both: no text
    // carries that one, and the re-run does not go through the text (reads_back).
    // behave 1.3 keeps no content type: every doc string is text/plain, the first time too.
    void add_doc_string(const py::str &doc) {
        py::list lines = doc.attr("split")("\n");
        const char *quotes = R"(""")";
        for (py::handle line : lines)
            if (holds(line.attr("lstrip")().attr("startswith")(quotes))) quotes = "'''";
        add(quotes);
        add("\n");
        for (py::handle line : lines) {
            add(line);
            add("\n");
        }
        add(quotes);
        add("\n");
    }

    py::list parts_;
};

// The page that a re-run gave the `mobile` viewport gets its own size back when the re-run ends, so
// that the next re-run on that page finds it as it was. A page without a fixed size of its own (a
// window without a set viewport) cannot get it back: it is closed, and the next re-run gets a new
// page.
class MobileViewport {
public:
    void apply(py::handle context, py::handle scenario) {
        py::object page = get(context, "page");
        py::object size = get(page, "viewport_size");
        if (lc::apply_mobile_tag(context, scenario)) {
            page_ = std::move(page);
            size_ = std::move(size);
        }
    }

    void restore(py::handle context) const {
        // After an interrupt the browser is gone with the driver: no call may wait for it.
        if (!page_ || interrupted()) return;
        if (holds(size_) && quietly([&] {
                within_bound("viewport de la página", page_, [&] { page_.attr("set_viewport_size")(size_); });
            }))
            return;
        quietly([&] { within_bound("cierre de la página", page_, [&] { page_.attr("close")(); }); });
        if (get(context, "page").is(page_)) py::setattr(context, "page", py::none());
    }

private:
    py::object page_;
    py::object size_;
};

// behave keeps what a scenario's steps and hooks set in a layer of the run context of its own,
// with the scenario and its tags on it, and drops that layer when the scenario ends. A re-run gets
// one too: its steps find the scenario there, and what they set is gone before the next re-run.
class ScenarioLayer {
public:
    void push(py::handle context, py::handle scenario) {
        if (!has(context, "_push") || !has(context, "_pop")) return;
        context.attr("_push")("layer"_a = "scenario");
        pushed_ = true;
        py::setattr(context, "scenario", scenario);
        py::object tags = get(scenario, "effective_tags");
        if (tags.is_none()) tags = get(scenario, "tags", py::list());
        py::setattr(context, "tags", py::set(tags));
    }

    void pop(py::handle context) {
        if (!pushed_) return;
        pushed_ = false;
        context.attr("_pop")();
    }

private:
    bool pushed_ = false;
};

const char *const kSoftAssertions = "vornex_framework.core.soft_assertion_hooks";

py::object soft_failed_count(py::handle context) {
    return get(context, "_soft_assertion_failed_scenarios_count", py::int_(0));
}

// What a scenario finds on the run context at its start besides its page, as the hook bridge and
// the scenario set-up give it: no API response of an earlier scenario, the data snapshot store
// and the element locator told that it begins, the context helpers, the per-step flags, and the
// soft-assertion hooks' soft_assert. The soft-assertion hooks after each step are behave's: it
// runs the project's after_step hook for every step it runs, a re-run's too.
void start_rerun(py::handle context, py::handle scenario) {
    from_import("vornex_framework.core.api_response_state", "clear_last_response")(context);
    lc::announce_scenario(context, scenario);
    lc::run_context_helpers(context);
    lc::reset_step_flags(context);
    from_import(kSoftAssertions, "before_scenario_soft_assertions")(context, scenario);
}

// A step's table as its headings and its rows' cells, or None.
py::object table_cells(py::handle step) {
    py::object table = get(step, "table");
    if (table.is_none()) return table;
    py::list rows;
    for (py::handle row : table.attr("rows")) rows.append(py::list(row.attr("cells")));
    return py::make_tuple(py::list(table.attr("headings")), rows);
}

bool same_step(py::handle parsed, py::handle own) {
    for (const char *name : {"keyword", "step_type", "name", "text"})
        if (!get(parsed, name).equal(get(own, name))) return false;
    return table_cells(parsed).equal(table_cells(own));
}

// Whether the feature's parser, the one execute_steps parses with, reads the text back into
// exactly these steps. A line of text cannot carry everything a feature file can: a step name
// that ends in a blank (an outline's empty last cell) comes back without it, and a doc string
// with lines that begin with both kinds of triple quotes ends early. Without a parser nothing
// reads the text back (execute_steps needs one too), and it goes as it is.
bool reads_back(py::handle feature, const py::str &text, const py::list &steps) {
    py::object parser = get(feature, "parser");
    if (parser.is_none()) return true;
    py::object parsed;
    bool readable = quietly([&] {
        py::setattr(parser, "variant", py::str("steps"));
        parsed = parser.attr("parse_steps")(text);
    });
    if (!readable || py::len(parsed) != py::len(steps)) return false;
    for (size_t i = 0; i < py::len(steps); ++i)
        if (!same_step(parsed[py::int_(i)], steps[i])) return false;
    return true;
}

// The AssertionError that execute_steps raises for the sub-step that failed.
[[noreturn]] void raise_sub_step_failure(py::handle step) {
    py::str message = py::str("{} SUB-STEP: {} {}")
                          .format(step.attr("status").attr("name").attr("upper")(), step.attr("keyword"),
                                  step.attr("name"));
    py::object error_message = get(step, "error_message");
    if (holds(error_message)) {
        py::object format_tb = py::module_::import("traceback").attr("format_tb");
        message = py::str("{}\nSubstep info: {}\nTraceback (of failed substep):\n{}")
                      .format(message, error_message,
                              py::str("").attr("join")(format_tb(step.attr("exc_traceback"))));
    }
    PyErr_SetObject(PyExc_AssertionError, message.ptr());
    throw py::error_already_set();
}

// Runs the scenario's own steps the way execute_steps runs the steps it parsed, each as a new step
// object with the same keyword, type, name, doc string and table (the scenario's own keep their
// results of the run, which behave reports at its end). False when the run context has no behave
// runner to run them with.
bool run_own_steps(py::handle context, const py::list &steps) {
    py::object runner = lookup(context, "_runner");
    if (!runner || !has(context, "_use_with_behave_mode")) return false;
    py::object original_table = get(context, "table");
    py::object original_text = get(context, "text");
    py::object mode = context.attr("_use_with_behave_mode")();
    mode.attr("__enter__")();
    with_cleanup(
        [&] {
            for (py::handle step : steps) {
                py::object again = py::type::handle_of(step)(
                    step.attr("filename"), step.attr("line"), step.attr("keyword"), step.attr("step_type"),
                    step.attr("name"), "text"_a = step.attr("text"), "table"_a = step.attr("table"));
                py::object step_passed = again.attr("run")(runner, "quiet"_a = true, "capture"_a = false);
                if (!holds(step_passed)) raise_sub_step_failure(again);
            }
            py::setattr(context, "table", original_table);
            py::setattr(context, "text", original_text);
        },
        [&] { mode.attr("__exit__")(py::none(), py::none(), py::none()); });
    return true;
}

// behave's report of a sub-step that raised KeyboardInterrupt: Step.run takes the interrupt, marks
// the run aborted and fails the step with these words.
bool aborted_by_interrupt(const py::str &text) {
    return holds(text.attr("startswith")("ERROR SUB-STEP: ")) &&
           text.contains(py::str("\nSubstep info: ABORTED: By user (KeyboardInterrupt).\n"));
}

// The line of a re-run that failed. The lock error says "ERROR: " itself: its message is printed
// with that prefix once. A step that raised KeyboardInterrupt ends the retry pass as Ctrl-C does.
void report_failed_rerun(const py::error_already_set &e, py::handle scenario) {
    py::str text = error_text(e);
    if (e.matches(PyExc_AssertionError)) {
        say(py::str("      ASSERT: ") + cut(text));
        if (aborted_by_interrupt(text)) mark_interrupted(true);
        return;
    }
    const py::str prefix("ERROR: ");
    if (holds(text.attr("startswith")(prefix)) && has(scenario, "name") &&
        text.equal(lock_error_message(scenario)))
        text = py::str(text[py::slice(static_cast<Py_ssize_t>(py::len(prefix)), std::nullopt, std::nullopt)]);
    say(py::str("      ERROR: ") + cut(text));
}

bool execute_retry(py::object context, py::object scenario_obj, py::object step_registry) {
    (void)step_registry;
    if (!prepare_page(context)) return false;
    quietly([&] {
        if (has(context, "variable_manager"))
            context.attr("variable_manager").attr("clear_scenario_variables")();
    });

    if (!holds(scenario_obj) || !has(scenario_obj, "steps")) {
        say("      AVISO: Escenario sin steps válidos");
        return false;
    }

    py::list steps;
    py::object background = get(scenario_obj, "background_steps");
    if (!background.is_none())
        for (py::handle step : background) steps.append(step);
    for (py::handle step : scenario_obj.attr("steps")) steps.append(step);
    ReplayText replay;
    replay.add_steps(steps);
    py::str steps_text = replay.text();
    if (py::len(steps_text.attr("strip")()) == 0) {
        say("      AVISO: No hay steps para ejecutar");
        return false;
    }

    py::object original_feature = context.attr("feature");
    bool passed = false;
    MobileViewport viewport;
    ScenarioLayer layer;
    // Runs body; an ordinary error fails the re-run with its line, any other goes on.
    auto failing = [&](const std::function<void()> &body) {
        try {
            body();
        } catch (py::error_already_set &e) {
            if (!is_ordinary(e)) throw;
            report_failed_rerun(e, scenario_obj);
            passed = false;
        }
    };
    with_cleanup(
        [&] {
            failing([&] {
                // A lock not obtained fails the re-run with the lock's own message.
                take_scenario_locks(context, scenario_obj);
                viewport.apply(context, scenario_obj);
                py::setattr(context, "feature", scenario_obj.attr("feature"));
                layer.push(context, scenario_obj);
                start_rerun(context, scenario_obj);
                py::object soft_failed_before = soft_failed_count(context);
                failing([&] {
                    if (reads_back(scenario_obj.attr("feature"), steps_text, steps)) {
                        context.attr("execute_steps")(steps_text);
                    } else if (!run_own_steps(context, steps)) {
                        say("      AVISO: Los steps del escenario no se pueden reintentar tal como se escribieron");
                        return;
                    }
                    passed = true;
                });
                // A soft failure is printed and counted as at a scenario's end, and is no pass.
                from_import(kSoftAssertions, "after_scenario_soft_assertions")(context, scenario_obj);
                if (!soft_failed_count(context).equal(soft_failed_before)) passed = false;
            });
        },
        [&] {
            layer.pop(context);
            py::setattr(context, "feature", original_feature);
            release_scenario_locks(context);
            viewport.restore(context);
        });
    return passed;
}

Registrar r_after_all(kFunctions, "auto_after_all", [](py::object m) {
    auto mod = py::reinterpret_borrow<py::module_>(m);
    add_function(mod, "auto_after_all", &auto_after_all,
                 "Hook automático after_all que maneja todas las integraciones y reintentos",
                 py::arg("context"));
});
// The name must match the one retry_pass asks bound() for.
Registrar r_ensure(kFunctions, "_ensure_browser_for_retry", [](py::object m) {
    auto mod = py::reinterpret_borrow<py::module_>(m);
    add_function(mod, "_ensure_browser_for_retry", &ensure_browser_for_retry, "", py::arg("context"));
});
Registrar r_execute(kFunctions, "_execute_retry", [](py::object m) {
    auto mod = py::reinterpret_borrow<py::module_>(m);
    // No argument has a default, which is why run_attempt passes None for step_registry.
    add_function(mod, "_execute_retry", &execute_retry,
                 "step_registry: no usado, se mantiene por compatibilidad", py::arg("context"),
                 py::arg("scenario_obj"), py::arg("step_registry"));
});

}  // namespace
}  // namespace vx::sr
