/* main.js - the dashboard pages' script: help boxes, the administrator
   password form, the application installer form, the platform selector,
   the installers list, the messages of fields that failed a check, the
   buttons of a form while its answer is awaited and the results window.
   Forms always go out by POST: the server takes
   changes from no other kind of request.
   Written for every browser the dashboard supports, old ones included:
   no libraries, no modern syntax. */

var shownHelp = null;

function elementById(id) {
    return document.getElementById ? document.getElementById(id) : null;
}

function formByName(name) {
    return document.forms[name] || elementById(name);
}

function submitByPost(form) {
    if (form.cxWorking) {
        return;
    }
    showWorking(form);
    form.method = "post";
    form.submit();
}

/* Shows the help text "help_id" inside the box "box_id" and hides the help
   text that was shown before. Returns false so that a link calling it is
   not followed. */
function showHelp(help_id, box_id) {
    var help = elementById(help_id);
    var box = elementById(box_id);
    if (!help || !box) {
        return false;
    }
    if (shownHelp && shownHelp !== help) {
        shownHelp.style.display = "none";
    }
    if (help.parentNode !== box) {
        box.appendChild(help);
    }
    help.style.display = "block";
    box.style.display = "block";
    shownHelp = help;
    return false;
}

/* Checks the administrator password form: both fields filled in, and
   equal. Tells the user what is wrong and returns false, else true. */
function validatePass(form) {
    if (!form) {
        return false;
    }
    var first = form.elements["pass1"];
    var second = form.elements["pass2"];
    if (!first || !second || first.value === "" || second.value === "") {
        showFieldErrors(form, [[first && first.value === "" ? "pass1" : "pass2",
                                first && first.value === "" ? "Admin Password" : "Confirm Password",
                                "Please fill out both fields!"]]);
        return false;
    }
    if (first.value !== second.value) {
        showFieldErrors(form, [["pass2", "Confirm Password", "Your passwords do not match!"]]);
        return false;
    }
    return true;
}

/* Submits the form "admin_password" once its two fields pass the check. */
function savePass() {
    var form = formByName("admin_password");
    if (validatePass(form)) {
        submitByPost(form);
    }
    return false;
}

/* Submits the form "install_app" unless its "package" field is empty. */
function installApp() {
    var form = formByName("install_app");
    if (!form) {
        return false;
    }
    var pkg = form.elements["package"];
    if (!pkg || pkg.value === "") {
        showFieldErrors(form, [["package", "Package File", "Please enter the package file."]]);
        if (pkg && pkg.focus) {
            pkg.focus();
        }
        return false;
    }
    submitByPost(form);
    return false;
}

/* Sends the form of the platform selector once a platform is chosen. */
function choosePlatform(select) {
    if (select && select.form) {
        submitByPost(select.form);
    }
    return false;
}

/* Shows the element "installers", or hides it when it is shown. It starts
   hidden, so the first call shows it. */
function installer() {
    var list = elementById("installers");
    if (!list) {
        return false;
    }
    list.style.display = (list.style.display === "block") ? "none" : "block";
    return false;
}

/* Marks the fields named "name" in the page as failed (true) or not. */
function markField(name, failed) {
    var fields = document.getElementsByName ? document.getElementsByName(name) : [];
    var i;
    for (i = 0; i < fields.length; i++) {
        if (fields[i].type === "hidden") {
            continue;
        }
        fields[i].className = fields[i].className.replace(/(^| )field_error( |$)/g, " ")
            .replace(/^ +| +$/g, "") + (failed ? " field_error" : "");
        if (failed) {
            fields[i].setAttribute("aria-invalid", "true");
        } else if (fields[i].removeAttribute) {
            fields[i].removeAttribute("aria-invalid");
        }
    }
}

/* Marks the fields that the server's panel of failed fields names:
   each of its list items carries its field's name in "data-field". */
function markFieldErrors() {
    var items = document.getElementsByTagName("li");
    var i;
    for (i = 0; i < items.length; i++) {
        var name = items[i].getAttribute("data-field");
        if (name && / field_errors( |$)/.test(" " + items[i].parentNode.parentNode.className)) {
            markField(name, true);
        }
    }
}

/* Shows the failed fields of "form" in the page, above the form: each
   error is [field name, label, message]. Replaces what an earlier check
   of the form showed, and marks the fields. */
function showFieldErrors(form, errors) {
    if (!form || !form.parentNode || !document.createElement) {
        return;
    }
    var id = "errors_" + (form.id || form.name);
    var old = elementById(id);
    if (old) {
        var marked = old.getElementsByTagName("li");
        var j;
        for (j = 0; j < marked.length; j++) {
            markField(marked[j].getAttribute("data-field"), false);
        }
        old.parentNode.removeChild(old);
    }
    var panel = document.createElement("div");
    panel.id = id;
    panel.className = "status red field_errors";
    panel.setAttribute("role", "alert");
    var heading = document.createElement("p");
    heading.appendChild(document.createTextNode("Please correct these entries:"));
    panel.appendChild(heading);
    var list = document.createElement("ul");
    var i;
    for (i = 0; i < errors.length; i++) {
        var item = document.createElement("li");
        item.setAttribute("data-field", errors[i][0]);
        var label = document.createElement("b");
        label.appendChild(document.createTextNode(errors[i][1] + ":"));
        item.appendChild(label);
        item.appendChild(document.createTextNode(" " + errors[i][2]));
        list.appendChild(item);
        markField(errors[i][0], true);
    }
    panel.appendChild(list);
    form.parentNode.insertBefore(panel, form);
    var first = form.elements[errors.length ? errors[0][0] : ""];
    if (first && first.focus) {
        first.focus();
    }
}

if (window.addEventListener) {
    window.addEventListener("load", markFieldErrors, false);
} else if (window.attachEvent) {
    window.attachEvent("onload", markFieldErrors);
}

/* Marks a form as sent: its buttons are disabled until the answer comes,
   so that a second click cannot send it again (installing a package
   twice), and a note beside them says that the server is working. Other
   fields stay enabled: a disabled field would not be sent. */
function showWorking(form) {
    var i, element, note, place;
    if (!form || form.cxWorking) {
        return;
    }
    form.cxWorking = true;
    place = form;
    for (i = 0; i < form.elements.length; i++) {
        element = form.elements[i];
        if (element.type === "submit" || element.type === "button" || element.type === "reset") {
            element.disabled = true;
            place = element.parentNode;
        }
    }
    note = document.createElement("span");
    note.className = "loading working";
    note.appendChild(document.createTextNode("Working\u2026 please wait."));
    place.appendChild(note);
    form.cxWorkingNote = note;
}

/* Undoes showWorking on every form: a page that the browser shows again
   from its history is not waiting for anything. */
function endWorking() {
    var i, j, form;
    for (i = 0; i < document.forms.length; i++) {
        form = document.forms[i];
        if (!form.cxWorking) {
            continue;
        }
        for (j = 0; j < form.elements.length; j++) {
            form.elements[j].disabled = false;
        }
        if (form.cxWorkingNote && form.cxWorkingNote.parentNode) {
            form.cxWorkingNote.parentNode.removeChild(form.cxWorkingNote);
        }
        form.cxWorking = false;
    }
}

/* A form that the browser sends itself (no script of its own submits
   it): marked as sent unless a handler stopped it; sent only once. */
function formSubmitted(event) {
    var form = event.target;
    if (event.defaultPrevented || !form || form.nodeName.toLowerCase() !== "form") {
        return;
    }
    if (form.cxWorking) {
        event.preventDefault();
        return;
    }
    keepSubmitter(form, event.submitter);
    showWorking(form);
}

/* A disabled button is left out of what its form sends, so the button
   that sent the form goes along as a hidden field: its name and value
   may be what the server acts on ("Switch and save"). */
function keepSubmitter(form, submitter) {
    var field;
    if (!submitter || !submitter.name) {
        return;
    }
    field = document.createElement("input");
    field.type = "hidden";
    field.name = submitter.name;
    field.value = submitter.value;
    form.appendChild(field);
}

/* Opens every results window scrolled to its end, where its last lines
   (how the work ended) stand. */
function scrollResultsToEnd() {
    var i, box;
    var boxes = document.getElementsByTagName("div");
    for (i = 0; i < boxes.length; i++) {
        box = boxes[i];
        if ((" " + box.className + " ").indexOf(" code_wrapper ") >= 0) {
            box.scrollTop = box.scrollHeight;
        }
    }
}

if (document.addEventListener) {
    document.addEventListener("submit", formSubmitted, false);
    document.addEventListener("DOMContentLoaded", scrollResultsToEnd, false);
    window.addEventListener("pageshow", function (event) {
        if (event.persisted) {
            endWorking();
        }
    }, false);
} else if (window.attachEvent) {
    window.attachEvent("onload", scrollResultsToEnd);
}
